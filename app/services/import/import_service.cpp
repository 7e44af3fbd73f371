#include "app/services/import/import_service.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QThreadPool>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "app/models/custom_field.h"
#include "app/services/autofill_login_category.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/import/bitwarden_source.h"
#include "app/services/import/import_detector.h"
#include "app/services/import/import_identity.h"
#include "app/services/import/import_support.h"
#include "app/services/plain_export_service.h"
#include "app/state/error_type_name.h"
#include "platform/async/run_in_worker.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// The longest stretch the preview's per-item work keeps the event loop.
constexpr qint64 kSliceMs = 8;
// The review's work between two looks at the clock.
constexpr qsizetype kReviewUnits = 32;

void zeroFill(SecureBytes& buffer) {
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

QByteArrayView viewOf(const SecureBytes& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(buffer.size())};
}

// One copy, made on the caller's thread and handed to the worker whole: a QByteArray copy would share the
// caller's storage, so the worker's wipe would not be of its own bytes.
SecureBytes workerCopy(const QByteArray& bytes) {
  return bytes.isEmpty() ? SecureBytes() : SecureBytes(byteView(bytes));
}

// Runs step on a worker over its own copy of bytes, which it zeroes on every exit.
template <typename Step>
auto onWorkerCopy(const QByteArray& bytes, Step step) {
  return runInWorker([buffer = std::make_shared<SecureBytes>(workerCopy(bytes)), step] {
    try {
      auto result = step(viewOf(*buffer));
      zeroFill(*buffer);
      return result;
    } catch (...) {
      zeroFill(*buffer);
      throw;
    }
  });
}

// The first text among keys whose trimmed form is not empty, trimmed unless `untrimmed`.
QString firstNonBlank(const Json& payload, std::initializer_list<const char*> keys, bool untrimmed = false) {
  for (const char* key : keys) {
    const std::optional<QString> value = jsonString(payload, key);
    if (!value) continue;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) continue;
    return untrimmed ? *value : trimmed;
  }
  return {};
}

// The vault side of a password: any non-empty text counts, white space included, as it does for an imported one.
QString firstPassword(const Json& payload) {
  for (const char* key : {"password", "field_password", "accountPassword", "loginPassword"}) {
    const std::optional<QString> value = jsonString(payload, key);
    if (value && !value->isEmpty()) return *value;
  }
  return {};
}

QString typedText(const Json& payload, const QString& key) {
  const std::string k = toUtf8(key);
  if (!payload.is_object() || !payload.contains(k)) return {};
  const Json& value = payload.at(k);
  if (value.is_string()) return fromUtf8(value.get_ref<const std::string&>());
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  if (value.is_number_float()) return QString::number(value.get<double>(), 'g', 17);
  return {};
}

bool isLoginLike(const VaultItem& item) {
  const std::optional<ImportItemKind> kind = ImportService::_kindOf(item.categoryType);
  return (!kind || *kind == ImportItemKind::login) && isAutofillLoginCategory(item.categoryType);
}

ExistingLogin baseEntry(const VaultItem& item) {
  ExistingLogin entry;
  entry.title = item.title;
  entry.id = item.id;
  entry.updatedAt = item.updatedAt;
  entry.encryptedPayload = item.encryptedPayload;
  return entry;
}

// Frees payloads already wiped on a pool thread: ten thousand parsed payloads take longer to free than the
// preview's own work on them, and that need not hold the interface thread.
void releaseOnPool(std::vector<Json> spent) {
  if (spent.empty()) return;
  auto held = std::make_shared<std::vector<Json>>(std::move(spent));
  QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

// Frees entries already wiped on a pool thread, for the same reason.
void releaseOnPool(QList<ExistingLogin> spent) {
  if (spent.isEmpty()) return;
  QThreadPool::globalInstance()->start([held = std::move(spent)]() mutable { held.clear(); });
}

// The columns of the plain export's header as the reader of its rows finds them.
const BitwardenSource::CsvColumns& exportColumns() {
  static const BitwardenSource::CsvColumns columns = [] {
    QStringList cells;
    for (const QString& name : PlainExportService::kHeader) cells.append(PlainExportService::escapeCell(name));
    const QString header = cells.join(u',') + QStringLiteral("\r\n");
    return BitwardenSource::CsvColumns::of(CsvTable::read(QStringView(header)));
  }();
  return columns;
}

// Wipes text whose storage nothing else holds; a shared text is only let go, as its last holder wipes it.
void wipeOwned(QString& text) {
  if (text.isDetached()) {
    wipe(text);
  } else {
    text.clear();
  }
}

void wipeJsonStrings(Json& value) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  } else if (value.is_structured()) {
    for (Json& child : value) wipeJsonStrings(child);
  }
}

// The vault side of a preview, built item by item while the read decodes the rest: each item's entries beside its
// lower-cased title, put at the end in the order of a whole read (by title, stably), so the review is the same.
class VaultEntries {
 public:
  explicit VaultEntries(const PlainExportLabels& labels) : labels_(labels) {}
  VaultEntries(const VaultEntries&) = delete;
  VaultEntries& operator=(const VaultEntries&) = delete;
  ~VaultEntries() { wipe(); }

  void take(const VaultItem& item, Json& payload) {
    titles_.push_back(item.title.toLower());
    perItem_.push_back(ImportService::_entriesOf(item, payload, labels_));
    count_ += perItem_.back().size();
    wipeJsonStrings(payload);
    spent_.push_back(std::move(payload));
  }

  QList<ExistingLogin> inTitleOrder() {
    std::vector<std::size_t> order(titles_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return titles_[a] < titles_[b]; });
    QList<ExistingLogin> entries;
    entries.reserve(count_);
    for (const std::size_t i : order) {
      for (ExistingLogin& entry : perItem_[i]) entries.append(std::move(entry));
    }
    clear();
    return entries;
  }

  // Overwrites what was taken so far.
  void wipe() {
    for (QList<ExistingLogin>& entries : perItem_) ImportService::_wipeEntries(entries);
    clear();
  }

 private:
  void clear() {
    titles_.clear();
    perItem_.clear();
    count_ = 0;
    releaseOnPool(std::move(spent_));
    spent_.clear();
  }

  const PlainExportLabels& labels_;
  std::vector<QString> titles_;
  std::vector<QList<ExistingLogin>> perItem_;
  qsizetype count_ = 0;
  std::vector<Json> spent_;
};

}  // namespace

const QList<std::pair<ImportItemKind, QString>>& importKindCategories() {
  static const QList<std::pair<ImportItemKind, QString>> table = {
      {ImportItemKind::login, QStringLiteral("credential")},   {ImportItemKind::card, QStringLiteral("creditCard")},
      {ImportItemKind::identity, QStringLiteral("identity")},  {ImportItemKind::note, QStringLiteral("secureNote")},
      {ImportItemKind::bankAccount, QStringLiteral("bankAccount")},
      {ImportItemKind::wifi, QStringLiteral("wifiPassword")},
  };
  return table;
}

std::optional<ImportItemKind> ImportService::_kindOf(const QString& categoryType) {
  for (const auto& [kind, category] : importKindCategories()) {
    if (category == categoryType) return kind;
  }
  return std::nullopt;
}

void ImportService::_requireUnlocked() {
  if (!CryptoService::isUnlocked()) throw ImportVaultLockedException();
}

QCoro::Task<ImportDetection> ImportService::detectInBackground(const QByteArray& bytes, QString fileName) {
  _requireUnlocked();
  auto detecting = onWorkerCopy(bytes, [fileName](QByteArrayView copy) { return ImportDetector::detect(copy, fileName); });
  ImportDetection detection = co_await std::move(detecting);
  co_return detection;
}

QCoro::Task<CsvInspection> ImportService::inspectCsvInBackground(const QByteArray& bytes) {
  _requireUnlocked();
  auto inspecting = onWorkerCopy(bytes, [](QByteArrayView copy) { return GenericCsvSource::inspect(copy); });
  CsvInspection inspection = co_await std::move(inspecting);
  co_return inspection;
}

ImportParseResult ImportService::parseTransferred(const ImportSource& source, SecureBytes& buffer,
                                                  const QString& untitled) {
  try {
    if (static_cast<qsizetype>(buffer.size()) > source.maxFileBytes()) {
      throw ImportFormatException(ImportFormatError::tooLarge);
    }
    ImportParseResult result = source.parse(viewOf(buffer), untitled);
    zeroFill(buffer);
    return result;
  } catch (...) {
    zeroFill(buffer);
    throw;
  }
}

QCoro::Task<ImportParseResult> ImportService::parseInBackground(std::shared_ptr<const ImportSource> source,
                                                                const QByteArray& bytes, QString untitled) {
  if (bytes.size() > source->maxFileBytes()) throw ImportFormatException(ImportFormatError::tooLarge);
  auto parsing = runInWorker([source, buffer = std::make_shared<SecureBytes>(workerCopy(bytes)), untitled] {
    return parseTransferred(*source, *buffer, untitled);
  });
  ImportParseResult result = co_await std::move(parsing);
  co_return result;
}

QCoro::Task<ImportPreview> ImportService::preview(std::shared_ptr<const ImportSource> source, const QByteArray& bytes,
                                                  PlainExportLabels labels, QString untitled) {
  _requireUnlocked();
  auto parsing = parseInBackground(std::move(source), bytes, std::move(untitled));
  ImportParseResult result = co_await std::move(parsing);
  auto previewing = previewFor(std::move(result), std::move(labels));
  ImportPreview preview = co_await std::move(previewing);
  co_return preview;
}

QCoro::Task<ImportPreview> ImportService::previewFor(ImportParseResult result, PlainExportLabels labels) {
  _requireUnlocked();
  DatabaseService& database = _scope.read(databaseServiceProvider);
  // The entries of each group of items are built here while the read decodes the next groups; the read gives the
  // event loop its turn between groups.
  VaultEntries vault(labels);
  bool lockedDuringRead = false;
  try {
    auto reading =
        database.readVaultItemsInto([&vault](VaultItem& item, Json& payload) { vault.take(item, payload); });
    co_await std::move(reading);
  } catch (...) {
    vault.wipe();
    // A read that a lock broke off is the lock's failure, whatever the database called it.
    if (CryptoService::isUnlocked()) throw;
    lockedDuringRead = true;
  }
  if (lockedDuringRead) throw ImportVaultLockedException();
  // The read's last slice ends here: the ordering gets a slice of its own.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!CryptoService::isUnlocked()) throw ImportVaultLockedException();
  QList<ExistingLogin> existing = vault.inTitleOrder();
  // The review's per-item work stays on this thread, in slices between turns of the event loop; a lock in a
  // pause ends it with the decrypted entries wiped.
  std::optional<ImportReview> review;
  {
    ImportReviewBuilder builder(result, existing);
    QElapsedTimer slice;
    slice.start();
    while (!builder.advance(kReviewUnits)) {
      if (slice.elapsed() < kSliceMs) continue;
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
      if (!CryptoService::isUnlocked()) break;
    }
    if (CryptoService::isUnlocked()) review = builder.take();
  }
  // The review holds only ids and stored texts of the vault: its decrypted side goes now, and the wiped entries
  // are freed on the pool.
  _wipeEntryTexts(existing);
  releaseOnPool(std::move(existing));
  if (!review) throw ImportVaultLockedException();
  co_return ImportPreview{std::move(result), std::move(*review)};
}

QCoro::Task<QList<ExistingLogin>> ImportService::existingLogins(QList<VaultItem> items,
                                                                QHash<QString, Json> payloads,
                                                                PlainExportLabels labels) {
  QList<ExistingLogin> entries;
  entries.reserve(items.size() * 2);
  std::vector<Json> spent;
  spent.reserve(static_cast<std::size_t>(payloads.size()));
  QElapsedTimer slice;
  slice.start();
  bool locked = false;
  for (const VaultItem& item : items) {
    if (slice.elapsed() >= kSliceMs) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
      locked = !CryptoService::isUnlocked();
      if (locked) break;
    }
    if (item.deleted) continue;
    const auto found = payloads.find(item.id);
    if (found == payloads.end()) continue;
    entries.append(_entriesOf(item, *found, labels));
    // Each payload is wiped while it is still in the cache, not in a second pass over ten thousand of them.
    wipeJsonStrings(*found);
    spent.push_back(std::move(*found));
    payloads.erase(found);
  }
  // What is left (payloads without a live item, or all of them after a lock) goes in slices too.
  for (auto it = payloads.begin(); it != payloads.end();) {
    if (slice.elapsed() >= kSliceMs) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
    }
    wipeJsonStrings(*it);
    spent.push_back(std::move(*it));
    it = payloads.erase(it);
  }
  releaseOnPool(std::move(spent));
  if (locked || !CryptoService::isUnlocked()) {
    _wipeEntries(entries);
    throw ImportVaultLockedException();
  }
  co_return entries;
}

QList<ExistingLogin> ImportService::_entriesOf(const VaultItem& item, const Json& payload,
                                               const PlainExportLabels& labels) {
  QList<ExistingLogin> entries;
  const bool loginLike = isLoginLike(item);

  const QString username =
      firstNonBlank(payload, {"username", "field_username", "field_email", "email", "field_login"});
  const QString password = firstPassword(payload);
  const QString seed = firstNonBlank(payload, {"field_totp_seed"});
  if (!username.isEmpty() || !password.isEmpty()) {
    ExistingLogin login = baseEntry(item);
    login.url = firstNonBlank(payload, {"url", "field_url", "website"});
    login.username = username;
    login.password = password;
    if (!seed.isEmpty()) login.totp = seed;
    login.nonLoginItem = !loginLike;
    entries.append(std::move(login));
  }

  std::optional<std::optional<ImportCandidate>> ownLogin = _ownLoginOf(item, payload, labels);
  std::optional<ImportCandidate> exported = ownLogin ? std::move(*ownLogin) : _asExported(item, payload, labels);
  if (exported) {
    ExistingLogin own = baseEntry(item);
    own.url = std::move(exported->url);
    own.title = std::move(exported->title);
    own.username = std::move(exported->username);
    own.password = std::move(exported->password);
    own.totp = std::move(exported->totp);
    own.kind = exported->kind;
    if (exported->kind != ImportItemKind::login) {
      own.notes = std::move(exported->notes);
      own.customFields = std::move(exported->customFields);
    } else {
      own.nonLoginItem = !loginLike;
      // What the entry does not keep of a login is the vault's text too.
      wipeOwned(exported->notes);
      for (ImportCustomField& field : exported->customFields) {
        wipeOwned(field.value);
        wipeOwned(field.name);
      }
    }
    entries.append(std::move(own));
  }

  const std::optional<ImportItemKind> kind = _kindOf(item.categoryType);
  if (kind && *kind != ImportItemKind::login) {
    ExistingLogin typed = baseEntry(item);
    typed.kind = *kind;
    for (const QString& key : importKindFields(*kind)) typed.fields.append({key, typedText(payload, key)});
    if (*kind == ImportItemKind::note) {
      typed.notes = typedText(payload, QStringLiteral("note"));
      if (payload.is_object() && payload.contains("customFields") && payload.at("customFields").is_array()) {
        for (const CustomFieldData& field : CustomFieldData::listFromPayload(payload.at("customFields"))) {
          ImportCustomField custom;
          custom.name = field.label;
          custom.value = field.value;
          typed.customFields.append(std::move(custom));
        }
      }
    }
    entries.append(std::move(typed));
  }
  return entries;
}

namespace {

// The export's one row read as its cells: written under the export's header and parsed again they come back
// unchanged (the writer quotes every cell that needs it), and that header always names the same reader, so
// neither the text nor its parse is needed.
ImportCollector readExportRow(QStringList cells) {
  CsvRecord row;
  row.line = 2;
  row.fields = std::move(cells);
  // A cell the candidate still shares is wiped with the candidate's text: wiping it here would copy it first and
  // wipe only the copy.
  const auto wipeCells = [&row] {
    for (QString& cell : row.fields) wipeOwned(cell);
    row.fields.clear();
  };
  ImportCollector collector;
  try {
    BitwardenSource::_csvRow(row, exportColumns(), QString(), collector);
  } catch (...) {
    wipeCells();
    throw;
  }
  wipeCells();
  return collector;
}

}  // namespace

std::optional<ImportCandidate> ImportService::_asExported(const VaultItem& item, const Json& payload,
                                                          const PlainExportLabels& labels) {
  try {
    std::optional<QStringList> cells = PlainExportService::cellsFor(item, payload, labels);
    if (!cells) return std::nullopt;
    ImportCollector collector = readExportRow(std::move(*cells));
    if (collector.candidates.size() != 1) return std::nullopt;
    return std::move(collector.candidates.first());
  } catch (const ImportFormatException&) {
    return std::nullopt;
  } catch (...) {
    log::print(QStringLiteral("Import: own-export form not built (%1)").arg(currentErrorTypeName()));
    return std::nullopt;
  }
}

std::optional<std::optional<ImportCandidate>> ImportService::_ownLoginOf(const VaultItem& item, const Json& payload,
                                                                         const PlainExportLabels& labels) {
  try {
    std::optional<PlainExportLoginRow> login = PlainExportService::loginRowFor(item, payload, labels);
    if (!login) return std::nullopt;
    ImportCollector collector = readExportRow(std::move(login->cells));
    // The left-out cells only add to what was read: a row refused without them is refused with them.
    if (collector.candidates.size() != 1) return std::optional<ImportCandidate>();
    ImportCandidate& candidate = collector.candidates.first();
    const bool withinLimits =
        candidate.customFields.size() + login->fieldCount <= ImportChecks::kMaxCustomFields &&
        login->longestLabel <= ImportChecks::kMaxText && login->longestValue <= ImportChecks::kMaxNotes &&
        login->textLength <= ImportChecks::kMaxNotes && login->mostSeparators + 1 <= ImportChecks::kMaxTags;
    if (withinLimits) return std::optional<ImportCandidate>(std::move(candidate));
    // Only the whole form tells: this one goes, its texts wiped.
    for (QString* text : {&candidate.password, &candidate.username, &candidate.url, &candidate.title}) {
      wipeOwned(*text);
    }
    if (candidate.totp) wipeOwned(*candidate.totp);
    for (ImportCustomField& field : candidate.customFields) wipeOwned(field.value);
    return std::nullopt;
  } catch (...) {
    // The whole form meets the same failure and says what it was.
    return std::nullopt;
  }
}

void ImportService::_wipeEntries(QList<ExistingLogin>& entries) {
  _wipeEntryTexts(entries);
  entries.clear();
}

void ImportService::_wipeEntryTexts(QList<ExistingLogin>& entries) {
  for (ExistingLogin& entry : entries) {
    wipe(entry.password);
    wipe(entry.username);
    wipe(entry.notes);
    wipe(entry.url);
    if (entry.totp) wipe(*entry.totp);
    for (auto& [key, value] : entry.fields) wipe(value);
    for (ImportCustomField& field : entry.customFields) {
      wipe(field.value);
      wipe(field.name);
    }
  }
}

void ImportService::_wipePayloads(QHash<QString, Json>& payloads) {
  for (Json& payload : payloads) wipeJsonStrings(payload);
  payloads.clear();
}

const Provider<ImportService> importServiceProvider(
    "importService", [](ProviderScope& scope) { return std::make_shared<ImportService>(scope); });

}  // namespace kv
