#pragma once

// The plain CSV export: the live items as an unencrypted file in the column layout of Bitwarden's CSV export,
// which the importer reads back. The text is built in memory; its bytes are the only copy kept and are zeroed
// however the export ends. One instance per state container, used on the UI thread.

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/models/vault_item.h"
#include "app/services/autofill_login_category.h"
#include "platform/json/json.h"
#include "platform/state/provider.h"

class QWidget;

namespace kv {

class Clock;
class DatabaseService;
class FileDialogs;
class KeyFileIo;

// The words of the file, from the message catalogue of the caller.
struct PlainExportLabels {
  // Payload key to the label shown for it in "fields" and "notes".
  std::function<QString(const QString& key)> fieldLabel;
  // Tag or category name to its shown name (the default tags translated).
  std::function<QString(const QString& name)> folderLabel;
  QString tagsLabel;
};

// A login's row under the export's header with its notes and fields cells left empty, and the most those two
// cells would hold: a reader that keeps only a login's credentials need not have them written.
struct PlainExportLoginRow {
  QStringList cells;
  // The one-line fields the fields cell could list, at most.
  qsizetype fieldCount = 0;
  // The longest label and value among those fields.
  qsizetype longestLabel = 0;
  qsizetype longestValue = 0;
  // The notes and every field as the notes cell would hold them all.
  qsizetype textLength = 0;
  // The most commas and semicolons in one field's value.
  qsizetype mostSeparators = 0;
};

// The vault's content no longer matches what the user accepted (its unreadable rows changed, or no live item).
class PlainExportIncompleteException : public std::runtime_error {
 public:
  PlainExportIncompleteException() : std::runtime_error("PlainExportIncompleteException") {}
};

class PlainExportService {
 public:
  explicit PlainExportService(ProviderScope& scope);
  PlainExportService(DatabaseService& database, std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<KeyFileIo> io,
                     std::shared_ptr<Clock> clock);

  static inline const QStringList kHeader = {
      QStringLiteral("folder"),   QStringLiteral("favorite"),       QStringLiteral("type"),
      QStringLiteral("name"),     QStringLiteral("notes"),          QStringLiteral("fields"),
      QStringLiteral("reprompt"), QStringLiteral("login_uri"),      QStringLiteral("login_username"),
      QStringLiteral("login_password"), QStringLiteral("login_totp")};

  using HoldLifecycle = std::function<std::function<void()>()>;

  // True when written, none when no target was chosen, false when refused or failed; never throws.
  QCoro::Task<std::optional<bool>> exportCsv(int expectedUnreadable, std::function<bool()> isUnlocked,
                                             QString dialogTitle, HoldLifecycle holdLifecycle,
                                             PlainExportLabels labels, QWidget* parent = nullptr);
  QCoro::Task<int> unreadableRowCount();
  QCoro::Task<QString> createCsvContent(int expectedUnreadable, PlainExportLabels labels);

  static QString buildCsv(const QList<VaultItem>& rows, const QHash<QString, Json>& payloads,
                          const PlainExportLabels& labels, const TemplateLookup& templateById = {});
  // The cells buildCsv writes for one item under kHeader; none for an item it leaves out.
  static std::optional<QStringList> cellsFor(const VaultItem& row, const Json& payload,
                                             const PlainExportLabels& labels, const TemplateLookup& templateById = {});
  // The same row as cellsFor for a live login, its notes and fields cells empty; none for any other item.
  static std::optional<PlainExportLoginRow> loginRowFor(const VaultItem& row, const Json& payload,
                                                        const PlainExportLabels& labels);
  static QStringList rowFor(const VaultItem& row, const Json& payload, bool login, const PlainExportLabels& labels);
  static QString escapeCell(const QString& cell);
  static QString fileNameFor(QDate date);
  QCoro::Task<std::optional<QString>> pickDesktopPath(QString title, QString proposedName, QWidget* parent);
  // Answers the path written (see writeChosenFile).
  QString writeFile(const QString& chosen, const QByteArray& bytes);

  // The file the last successful export wrote.
  QString lastExportPath;

 private:
  DatabaseService& _database;
  std::shared_ptr<FileDialogs> _dialogs;
  std::shared_ptr<KeyFileIo> _io;
  std::shared_ptr<Clock> _clock;
};

extern const Provider<PlainExportService> plainExportServiceProvider;

}  // namespace kv
