#pragma once

// The one way from the import screens to the readers and the vault: recognition, CSV inspection and parsing in
// short-lived workers on wiped copies of the file's bytes, the preview of a parse against the vault, and the
// apply of a reviewed selection in one database write. Keeps no state between calls; used on the UI thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/models/vault_item.h"
#include "app/services/import/generic_csv_source.h"
#include "app/services/import/import_review.h"
#include "app/services/import/import_source.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"
#include "platform/state/provider.h"

namespace kv {

struct PlainExportLabels;
struct VaultItemsWithPayloads;

// The vault was locked when an import operation began (or before its write).
class ImportVaultLockedException : public std::runtime_error {
 public:
  ImportVaultLockedException() : std::runtime_error("ImportVaultLockedException") {}
};

enum class ImportApplyStatus { done, changedSincePreview, invalidSelection };

struct ImportApplyResult {
  ImportApplyStatus status = ImportApplyStatus::done;
  int added = 0;
  int addedSeparately = 0;
  int replaced = 0;
  int skipped = 0;
  int alreadyInVault = 0;
  int skippedRows = 0;
  int totpDropped = 0;
  std::optional<ImportPreview> freshPreview;

  static ImportApplyResult _refused(ImportApplyStatus status, const ImportSelectionCheck& check,
                                    const ImportParseResult& result,
                                    std::optional<ImportPreview> freshPreview = std::nullopt);
};

// Custom-field labels in the user's language; a label the map lacks falls back to English, then to its name.
struct ImportFieldLabels {
  QMap<ImportFieldLabel, QString> labels;
  QString of(ImportFieldLabel label) const;
};

// The vault category type of each import kind, in table order.
const QList<std::pair<ImportItemKind, QString>>& importKindCategories();

class ImportService {
 public:
  explicit ImportService(ProviderScope& scope) : _scope(scope) {}

  // Each worker gets its own copy of `bytes`, made before the call first waits, and zeroes it on every exit; the
  // caller's buffer is never changed or shared, so the caller's own wipe reaches the only other copy.
  static QCoro::Task<ImportDetection> detectInBackground(const QByteArray& bytes, QString fileName);
  static QCoro::Task<CsvInspection> inspectCsvInBackground(const QByteArray& bytes);
  // `source` must outlive the call (the registry's readers and a held mapping source do).
  static QCoro::Task<ImportParseResult> parseInBackground(std::shared_ptr<const ImportSource> source,
                                                          const QByteArray& bytes, QString untitled);
  // The body of the parsing worker; overwrites `buffer` with zeros before it returns or fails.
  static ImportParseResult parseTransferred(const ImportSource& source, SecureBytes& buffer, const QString& untitled);

  QCoro::Task<ImportPreview> preview(std::shared_ptr<const ImportSource> source, const QByteArray& bytes,
                                     PlainExportLabels labels, QString untitled);
  QCoro::Task<ImportPreview> previewFor(ImportParseResult result, PlainExportLabels labels);

  QCoro::Task<ImportApplyResult> apply(ImportPreview preview, ImportReviewSelection selection,
                                       PlainExportLabels plainLabels, ImportFieldLabels fieldLabels);

  // The comparable entries of the vault's live items: up to three per item, login view, own-export view, kind
  // view. Yields to the event loop between slices of items.
  static QCoro::Task<QList<ExistingLogin>> existingLogins(QList<VaultItem> items, QHash<QString, Json> payloads,
                                                          PlainExportLabels labels);
  static QList<ExistingLogin> _entriesOf(const VaultItem& item, const Json& payload, const PlainExportLabels& labels);
  static std::optional<ImportCandidate> _asExported(const VaultItem& item, const Json& payload,
                                                    const PlainExportLabels& labels);
  // The own-export form of a login as far as its entry keeps it (no notes, fields, tags or folder), read from the
  // payload without those cells: the candidate or no candidate, as _asExported finds; none when the left-out cells
  // might break a limit, so that only the whole form tells.
  static std::optional<std::optional<ImportCandidate>> _ownLoginOf(const VaultItem& item, const Json& payload,
                                                                   const PlainExportLabels& labels);
  static std::optional<ImportItemKind> _kindOf(const QString& categoryType);
  // Overwrites the vault texts that a preview decrypted (passwords, notes, fields, stored payload texts).
  static void _wipeEntries(QList<ExistingLogin>& entries);
  // The same, leaving the wiped entries in the list.
  static void _wipeEntryTexts(QList<ExistingLogin>& entries);
  static void _wipePayloads(QHash<QString, Json>& payloads);

  static bool _stillStands(const ImportReview& reviewed, const ImportReview& fresh,
                           const ImportReviewSelection& selection);
  static Json payloadFor(const ImportCandidate& candidate, const ImportFieldLabels& labels);
  static QCoro::Task<VaultItem> _toVaultItem(ImportCandidate candidate, std::int64_t createdAt,
                                             ImportFieldLabels labels);
  static Json replacedPayload(const Json& stored, const ImportCandidate& candidate, const ImportFieldLabels& labels,
                              std::int64_t nowMs);

 private:
  static void _requireUnlocked();
  ProviderScope& _scope;
};

extern const Provider<ImportService> importServiceProvider;

}  // namespace kv
