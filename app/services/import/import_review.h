#pragma once

#include "app/services/import/import_records.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kv {

// One comparable view of a stored vault item.
struct ExistingLogin {
  QString url;
  QString title;
  QString username;
  QString password;
  std::optional<QString> totp;
  ImportItemKind kind = ImportItemKind::login;
  ImportFields fields;
  QString notes;
  QList<ImportCustomField> customFields;
  QString id;
  std::int64_t updatedAt = 0;
  QString encryptedPayload;
  bool nonLoginItem = false;
};

enum class ImportReviewGroup { newItem, changedPassword, otherAccount, alreadyInVault };
enum class ImportRowAction { add, replace, skip };

struct ImportReviewTarget {
  QString id;
  QString title;
  QString username;
  QString host;
  bool sameMainDomainOnly = false;
  bool nonLoginItem = false;
  std::int64_t updatedAt = 0;
  QString encryptedPayload;
};

struct ImportReviewRow {
  int position = 0;
  ImportCandidate candidate;
  ImportReviewGroup group = ImportReviewGroup::newItem;
  QList<ImportReviewTarget> targets;
  QList<ImportCandidate> duplicates;
  std::optional<int> earlierPosition;

  QList<ImportRowAction> actions() const;
  QList<ImportReviewTarget> replaceTargets() const;
  std::optional<ImportReviewTarget> targetById(const std::optional<QString>& id) const;
  std::optional<ImportReviewTarget> replaceTargetById(const std::optional<QString>& id) const;
  std::optional<ImportReviewTarget> defaultTarget() const;
  bool selectable() const { return actions().size() > 1; }
};

struct ImportRowChoice {
  ImportRowAction action = ImportRowAction::skip;
  std::optional<QString> targetId;

  bool operator==(const ImportRowChoice&) const = default;
};
size_t qHash(const ImportRowChoice& choice, size_t seed = 0);

// A refused choice: names the argument, says why and carries the value given.
class ImportArgumentError : public std::invalid_argument {
 public:
  ImportArgumentError(QString name, QString message, QString invalidValue);
  QString name;
  QString message;
  QString invalidValue;
};

// What the user chose per row. Never changed in place: every change makes a new selection.
class ImportReviewSelection {
 public:
  ImportReviewSelection() = default;
  explicit ImportReviewSelection(QList<std::pair<int, ImportRowChoice>> choices) : choices_(std::move(choices)) {}

  // Skip with no target for a position without an entry.
  ImportRowChoice operator[](int position) const;
  const QList<std::pair<int, ImportRowChoice>>& choices() const { return choices_; }

  ImportReviewSelection choose(const ImportReviewRow& row, ImportRowAction action,
                               const std::optional<QString>& targetId = std::nullopt) const;
  ImportReviewSelection chooseAll(const QList<ImportReviewRow>& rows, ImportRowAction action) const;

 private:
  static void set(QList<std::pair<int, ImportRowChoice>>& choices, int position, ImportRowChoice choice);
  QList<std::pair<int, ImportRowChoice>> choices_;
};

enum class ImportSelectionProblem { invalidChoice, nothingSelected, sameTargetTwice };

struct ImportSelectionCheck {
  int added = 0;
  int addedSeparately = 0;
  int replaced = 0;
  int skipped = 0;
  int alreadyInVault = 0;
  QList<int> sameTargetRows;
  QList<int> invalidRows;

  QList<ImportSelectionProblem> problems() const;
  bool canImport() const { return problems().isEmpty(); }
};

class ImportReview {
 public:
  QList<ImportReviewRow> rows;
  QList<ImportSkippedRow> skipped;

  static ImportReview build(const ImportParseResult& result, const QList<ExistingLogin>& existing);
  ImportReviewSelection defaults() const;
  QList<ImportReviewRow> inGroup(ImportReviewGroup group) const;
  ImportSelectionCheck check(const ImportReviewSelection& selection) const;
};

// The review made a few entries or candidates at a time, so the interface thread can turn its event loop between
// pieces; `ImportReview::build` is the same work in one go. Reads both lists by reference: they must outlive it
// and stay unchanged until `take`.
class ImportReviewBuilder {
 public:
  ImportReviewBuilder(const ImportParseResult& result, const QList<ExistingLogin>& existing);
  ~ImportReviewBuilder();
  ImportReviewBuilder(const ImportReviewBuilder&) = delete;
  ImportReviewBuilder& operator=(const ImportReviewBuilder&) = delete;

  // Does about `units` vault entries' or candidates' worth of work; true once every row is made.
  bool advance(qsizetype units);
  // The review, once advance has answered true.
  ImportReview take();

 private:
  struct State;
  std::unique_ptr<State> _state;
};

struct ImportPreview {
  ImportParseResult result;
  ImportReview review;
};

class ImportPlanner {
 public:
  static ImportPreview preview(const ImportParseResult& result, const QList<ExistingLogin>& existing);
};

struct ImportTargetView {
  QString id;
  QString title;
  QString username;
  QString host;
  bool sameMainDomainOnly = false;
};

// The flat display form of a row, for the review tiles and their search.
struct ImportRowView {
  int position = 0;
  ImportReviewGroup group = ImportReviewGroup::newItem;
  ImportItemKind kind = ImportItemKind::login;
  QString title;
  QString host;
  QString username;
  QString cardEnding;
  QString folder;
  int rowNumber = 0;
  ImportRowUnit unit = ImportRowUnit::line;
  std::optional<QString> part;
  int repeats = 0;
  bool hasPassword = false;
  QList<ImportTargetView> targets;

  static ImportRowView _of(const ImportReviewRow& row);
  bool matches(const QString& search) const;
  static QString lastFourOfCard(const QString& number);
};

}  // namespace kv
