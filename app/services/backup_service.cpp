#include "app/services/backup_service.h"

#include "app/models/json_guard.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_errors.h"
#include "app/services/backup_text.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/export_file.h"
#include "app/services/kdf_service.h"
#include "app/services/key_file_io.h"
#include "app/services/vault_payload_reader.h"
#include "platform/async/run_in_worker.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/desktop/chosen_file.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

#include <QThread>
#include <QHash>

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

namespace kv {

namespace {

const char* problemName(BackupPasswordProblem problem) {
  return problem == BackupPasswordProblem::tooShort ? "tooShort" : "weak";
}

// A refused file: its text names what was wrong, never a value from it.
class BackupFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void wipeString(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

SecureBytes utf8Secret(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  SecureBytes bytes(utf8);
  wipe(utf8);
  return bytes;
}

// The Base64 text of a member, decoded; BackupFormatError when it is no text or no Base64. Decoded from the
// member's own UTF-8 bytes: a text outside the alphabet is refused either way.
SecureBytes base64Member(const Json& outer, const char* key, std::optional<size_t> size) {
  const auto at = outer.find(key);
  if (at == outer.end() || !at->is_string()) throw BackupFormatError(std::string("field is not a text: ") + key);
  const std::string& text = at->get_ref<const std::string&>();
  std::optional<SecureBytes> bytes = crypto::fromBase64(QByteArrayView(text.data(), qsizetype(text.size())));
  if (!bytes) throw BackupFormatError(std::string("field is not Base64: ") + key);
  if (size && bytes->size() != *size) throw BackupFormatError(std::string("field has the wrong length: ") + key);
  return std::move(*bytes);
}

// The outer object's parts, read on a worker: the Base64 cipher text is most of the file.
struct OuterFile {
  bool complete = false;
  SecureBytes salt;
  SecureBytes nonce;
  QByteArray sealed;
  int iterations = BackupService::kDefaultIterations;
};

OuterFile readOuter(const QString& text) {
  // Plainly spelled, the cipher text is decoded in place; one that is no Base64 there may still be JSON with
  // escapes, which the general way reads.
  std::optional<SecureBytes> plainCipher;
  std::optional<backup_text::PlainObject> plain = backup_text::readPlainObject(text, {"ciphertext"});
  if (plain && !plain->views.empty()) {
    plainCipher = crypto::fromBase64(plain->views.front().second);
    if (!plainCipher) plain.reset();
  }
  const Json outer = plain ? std::move(plain->members) : JsonGuard::decode(text, JsonGuard::kImport);
  plain.reset();
  if (!outer.is_object()) throw BackupFormatError("file is not an object");
  OuterFile file;
  if (!outer.contains("salt") || !(plainCipher || outer.contains("ciphertext"))) return file;
  file.salt = base64Member(outer, "salt", BackupService::kSaltBytes);
  file.nonce = base64Member(outer, "nonce", crypto::kAesGcmNonceSize);
  const SecureBytes tag = base64Member(outer, "mac", crypto::kAesGcmTagSize);
  const SecureBytes cipher = plainCipher ? std::move(*plainCipher) : base64Member(outer, "ciphertext", std::nullopt);
  if (const auto at = outer.find("kdf_iterations"); at != outer.end()) {
    const std::optional<qint64> count = jsonInt(*at);
    if (!count) throw BackupFormatError("kdf_iterations is not an integer");
    if (*count < BackupService::kDefaultIterations || *count > BackupService::kMaxIterations) {
      throw BackupFormatError("Unsupported kdf_iterations: " + std::to_string(*count));
    }
    file.iterations = static_cast<int>(*count);
  }
  file.sealed.reserve(static_cast<qsizetype>(cipher.size() + tag.size()));
  file.sealed.append(reinterpret_cast<const char*>(cipher.data()), static_cast<qsizetype>(cipher.size()));
  file.sealed.append(reinterpret_cast<const char*>(tag.data()), static_cast<qsizetype>(tag.size()));
  file.complete = true;
  return file;
}

// The file's inner text opened: its version and the texts of its rows (none when it has no list), which
// point into `plain`.
struct InnerList {
  qint64 version = 0;
  std::shared_ptr<const SecureBytes> plain;
  std::optional<std::vector<std::string_view>> items;
};

QByteArrayView textOf(const SecureBytes& plain) {
  return QByteArrayView(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
}

// The bounds of the inner text, checked beside its reading: the reading itself recurses nowhere, and no row
// is parsed before both are done.
void checkInner(const SecureBytes& plain) {
  if (!textOf(plain).isValidUtf8()) throw BackupFormatError("inner text is not UTF-8");
  JsonGuard::check(textOf(plain), JsonGuard::kImport);
}

InnerList openInner(std::shared_ptr<const SecureBytes> plain) {
  InnerList out;
  out.plain = std::move(plain);
  const std::string_view utf8(textOf(*out.plain).data(), out.plain->size());
  std::vector<backup_text::Member> members = backup_text::splitObject(utf8);
  // The last of duplicate keys wins, as in the Json parser; every other value must still be JSON.
  std::optional<size_t> versionAt;
  std::optional<size_t> itemsAt;
  for (size_t k = 0; k < members.size(); ++k) {
    if (members[k].key == "version") versionAt = k;
    if (members[k].key == "items") itemsAt = k;
  }
  Json versionValue;
  for (size_t k = 0; k < members.size(); ++k) {
    if (k == itemsAt) continue;
    Json value = backup_text::parseValue(members[k].value);
    if (k == versionAt) versionValue = std::move(value);
  }
  const std::optional<qint64> version = versionAt ? jsonInt(versionValue) : std::optional<qint64>(1);
  if (version != 2 && version != 3) {
    throw BackupFormatError("unsupported backup version " +
                            (version ? std::to_string(*version) : std::string("(not an integer)")));
  }
  out.version = *version;
  if (!itemsAt) return out;
  backup_text::Member& items = members[*itemsAt];
  if (!items.elements) {
    if (!backup_text::parseValue(items.value).is_null()) throw BackupFormatError("items is not a list");
    return out;
  }
  out.items = std::move(items.elements);
  return out;
}

// Lets go of `held` on a worker: a whole vault's rows take longer to free than the UI thread may be held.
QCoro::Task<> freeOnWorker(std::shared_ptr<const void> held) {
  auto freeing = runInWorker([held = std::move(held)]() mutable { held.reset(); });
  co_await std::move(freeing);
}

// The local rows an import compares the file's with.
struct LocalRows {
  VaultItemsWithPayloads all;
  QHash<QString, const VaultItem*> byId;
};

// What one slice of the file's rows gives: the writes, sealed with the vault key with the row's metadata in
// the payload, and the rows left out.
struct SlicePlan {
  QList<MergedWrite> writes;
  int unreadable = 0;
  int keptNewer = 0;
};

// The row's payload sealed with the vault key, the row's metadata written into it as the database keeps it, so
// the write need not open every payload again. Unchanged, the file's own text is sealed (a newer file) or the
// file's sealed text kept (an older file, sealed with the vault key already).
QString sealWithMetadata(const SecureBytes& vaultKey, Json payload, const VaultItem& item,
                         const std::string& fileText) {
  if (!DatabaseService::putRowMetadata(payload, item)) {
    if (fileText.empty()) return item.encryptedPayload;
    return CryptoService::sealBytes(
        vaultKey, ByteView(reinterpret_cast<const uint8_t*>(fileText.data()), fileText.size()));
  }
  QByteArray text = dumpJson(payload);
  const QString sealed = CryptoService::sealBytes(vaultKey, byteView(text));
  wipe(text);
  return sealed;
}

// The payload of a newer file's row: a bounded JSON object, or none.
Json readPayload(VaultPayloadReader& reader, const std::string& text) {
  try {
    JsonGuard::check(QByteArrayView(text.data(), qsizetype(text.size())), JsonGuard::kImport);
    return reader.read(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return Json();
  }
}

// Parses, compares and seals the rows [begin, end) of the list, on a worker; slices of one list run side by
// side and share only what they read.
SlicePlan planSlice(const InnerList& inner, size_t begin, size_t end, const SecureBytes& vaultKey,
                    const LocalRows& local) {
  SlicePlan plan;
  plan.writes.reserve(static_cast<qsizetype>(end - begin));
  VaultPayloadReader reader;
  for (size_t i = begin; i < end; ++i) {
    // The reader refuses a row that is no JSON object as the Json parser's decoding would.
    const std::string_view row = (*inner.items)[i];
    Json element = reader.read(ByteView(reinterpret_cast<const uint8_t*>(row.data()), row.size()));
    VaultItem item;
    Json payload;
    std::string payloadText;
    if (inner.version == 3) {
      const auto payloadAt = element.find("payload");
      if (payloadAt != element.end()) {
        if (!payloadAt->is_string()) throw BackupFormatError("payload is not a text");
        payloadText = std::move(payloadAt->get_ref<std::string&>());
        element.erase(payloadAt);
      }
      // A payload that is no bounded JSON object would be sealed into a row nothing can read.
      payload = readPayload(reader, payloadText);
      item = VaultItem::fromMap(element);
    } else {
      item = VaultItem::fromMap(element);
      try {
        QString opened = CryptoService::openText(vaultKey, item.encryptedPayload);
        payload = JsonGuard::decode(opened, JsonGuard::kImport);
        wipe(opened);
      } catch (const std::exception&) {
        payload = Json();
      }
    }
    if (!payload.is_object()) {
      wipeString(payloadText);
      ++plan.unreadable;
      continue;
    }
    std::optional<QString> expected;
    if (const VaultItem* stored = local.byId.value(item.id)) {
      const bool newerHere = item.updatedAt < stored->updatedAt;
      const bool same = item.updatedAt == stored->updatedAt && item.deleted == stored->deleted &&
                        local.all.payloads.value(stored->id) == payload;
      if (newerHere || same) {
        wipeString(payloadText);
        ++plan.keptNewer;
        continue;
      }
      expected = stored->encryptedPayload;
    }
    item.encryptedPayload = sealWithMetadata(vaultKey, std::move(payload), item, payloadText);
    wipeString(payloadText);
    plan.writes.push_back(MergedWrite{std::move(item), expected, true});
  }
  return plan;
}

// The JSON text of rows [begin, end) of the file's list, each followed by a comma: the list is most of a backup
// and its rows are independent, so slices are built side by side on the pool.
QByteArray rowTexts(const QList<VaultItem>& items, const QHash<QString, Json>& payloads, qsizetype begin,
                    qsizetype end) {
  QByteArray out;
  for (qsizetype i = begin; i < end; ++i) {
    const VaultItem& item = items[i];
    if (item.deleted && !VaultTags::isRecordId(item.id)) continue;
    const auto payload = payloads.constFind(item.id);
    if (payload == payloads.cend()) continue;
    Json map = item.toMap();
    map.erase("encrypted_payload");
    QByteArray text = dumpJson(*payload);
    map["payload"] = std::string(text.constData(), static_cast<size_t>(text.size()));
    std::string& member = map["payload"].get_ref<std::string&>();
    wipe(text);
    QByteArray row = dumpJson(map);
    wipeString(member);
    out.append(row);
    out.append(',');
    wipe(row);
  }
  return out;
}

// The outer object of a new file around the joined row texts (the last comma dropped). The inner object and
// the outer one keep the members in the order the file has always had.
QByteArray sealFile(QList<QByteArray> rows, const SecureBytes& key, const QByteArray& salt) {
  QByteArray plain;
  qsizetype size = 32;
  for (const QByteArray& part : rows) size += part.size();
  plain.reserve(size);
  plain.append("{\"version\":").append(QByteArray::number(BackupService::kVersion)).append(",\"items\":[");
  for (QByteArray& part : rows) {
    plain.append(part);
    wipe(part);
  }
  if (plain.endsWith(',')) plain.chop(1);
  plain.append("]}");
  crypto::AesGcmSealed sealed;
  try {
    sealed = crypto::aesGcmEncryptWithRandomNonce(key, byteView(plain));
  } catch (...) {
    wipe(plain);
    throw;
  }
  wipe(plain);
  const qsizetype cipherSize = sealed.ciphertextAndTag.size() - static_cast<qsizetype>(crypto::kAesGcmTagSize);
  const QByteArray cipher = QByteArray::fromRawData(sealed.ciphertextAndTag.constData(), cipherSize).toBase64();
  QByteArray outer;
  outer.reserve(cipher.size() + 256);
  outer.append("{\"version\":").append(QByteArray::number(BackupService::kVersion));
  outer.append(",\"kdf_iterations\":").append(QByteArray::number(BackupService::kIterations));
  outer.append(",\"salt\":\"").append(salt.toBase64());
  outer.append("\",\"nonce\":\"").append(sealed.nonce.toBase64());
  outer.append("\",\"mac\":\"").append(sealed.ciphertextAndTag.right(crypto::kAesGcmTagSize).toBase64());
  outer.append("\",\"ciphertext\":\"").append(cipher).append('"');
  outer.append('}');
  return outer;
}

}  // namespace

WeakBackupPasswordException::WeakBackupPasswordException(BackupPasswordProblem p)
    : std::runtime_error(std::string("WeakBackupPasswordException(") + problemName(p) + ")"), problem(p) {}

BackupService::BackupService(ProviderScope& scope)
    : BackupService(scope.read(databaseServiceProvider), scope.readShared(fileDialogsProvider),
                    std::make_shared<PosixKeyFileIo>()) {}

BackupService::BackupService(DatabaseService& database, std::shared_ptr<FileDialogs> dialogs,
                             std::shared_ptr<KeyFileIo> io)
    : _database(database), _dialogs(std::move(dialogs)), _io(std::move(io)) {}

QCoro::Task<SecureBytes> BackupService::_deriveKey(QString password, QByteArray salt, int iterations) {
  SecureBytes secret = utf8Secret(password);
  SecureBytes key = co_await KdfService::pbkdf2Sha256(std::move(secret), std::move(salt), iterations);
  co_return key;
}

QCoro::Task<std::optional<bool>> BackupService::exportVault(QString backupPassword, QString dialogTitle,
                                                            QWidget* parent, std::function<bool()> isUnlocked) {
  if (const auto problem = BackupPasswordPolicy::check(backupPassword)) throw WeakBackupPasswordException(*problem);
  try {
    QString content = co_await createExportContent(backupPassword);
    QByteArray bytes = content.toUtf8();
    auto asking = _dialogs->savePath(parent, FileDialogRequest{dialogTitle, kFileName, {QStringLiteral("json")}});
    const std::optional<QString> path = co_await std::move(asking);
    if (!path || path->trimmed().isEmpty()) co_return std::nullopt;
    if (!CryptoService::isUnlocked() || (isUnlocked && !isUnlocked())) {
      log::print(QStringLiteral("Export: vault locked while the dialog was open, nothing written"));
      co_return false;
    }
    lastExportPath = writeChosenFile(*_io, *path, QStringLiteral("json"), bytes);
    co_return true;
  } catch (...) {
    log::print(QStringLiteral("Export error: ") + errorKind(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<QString> BackupService::createExportContent(QString backupPassword) {
  auto reading = _database.getAllVaultItemsWithPayloads(true);
  VaultItemsWithPayloads all = co_await std::move(reading);
  const SecureBytes saltBytes = crypto::randomBytes(kSaltBytes);
  QByteArray salt = saltBytes.toByteArray();
  auto deriving = _deriveKey(backupPassword, salt, kIterations);
  auto key = std::make_shared<const SecureBytes>(co_await std::move(deriving));
  auto rows = std::make_shared<const VaultItemsWithPayloads>(std::move(all));
  const qsizetype count = rows->items.size();
  const qsizetype slices = std::clamp<qsizetype>(count / 512, 1, std::max(1, QThread::idealThreadCount()));
  std::vector<QCoro::Task<QByteArray>> building;
  building.reserve(static_cast<size_t>(slices));
  for (qsizetype s = 0; s < slices; ++s) {
    const qsizetype begin = count * s / slices;
    const qsizetype end = count * (s + 1) / slices;
    building.push_back(runInWorker([rows, begin, end] { return rowTexts(rows->items, rows->payloads, begin, end); }));
  }
  QList<QByteArray> parts;
  for (auto& slice : building) parts.append(co_await std::move(slice));
  // A worker frees the rows while another seals.
  auto releasing = freeOnWorker(std::move(rows));
  auto sealing = runInWorker([parts = std::move(parts), key, salt]() mutable {
    return QString::fromUtf8(sealFile(std::move(parts), *key, salt));
  });
  co_await std::move(releasing);
  QString outer = co_await std::move(sealing);
  co_return outer;
}

QCoro::Task<bool> BackupService::importVault(QString path, QString backupPassword) {
  lastImportTooLarge = false;
  lastImportUnreadable = false;
  try {
    // Off this thread, and never more than the limit: the chosen name may stand for a slow disk, a FIFO or a
    // device that never ends.
    auto reading = runInWorker([path] { return readChosenFile(path, kMaxBytes); });
    ChosenFileBytes read = co_await std::move(reading);
    switch (read.status) {
      case ChosenFileStatus::ok: break;
      case ChosenFileStatus::missing:
        log::print(QStringLiteral("Import error: selected file does not exist"));
        lastImportUnreadable = true;
        co_return false;
      case ChosenFileStatus::tooLarge:
        log::print(QStringLiteral("Import error: file over the size limit"));
        lastImportTooLarge = true;
        co_return false;
      case ChosenFileStatus::notAFile:
      case ChosenFileStatus::unreadable:
        log::print(QStringLiteral("Import error: selected file not read"));
        lastImportUnreadable = true;
        co_return false;
    }
    QString text = QString::fromUtf8(read.bytes);
    wipe(read.bytes);
    const bool imported = co_await importVaultFromContent(std::move(text), std::move(backupPassword));
    co_return imported;
  } catch (...) {
    log::print(QStringLiteral("Import error: ") + errorKind(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<bool> BackupService::importVaultFromContent(QString text, QString backupPassword) {
  lastImportTooLarge = false;
  lastImportUnreadable = false;
  if (text.size() > kMaxBytes) {
    log::print(QStringLiteral("Import error: file over the size limit"));
    lastImportTooLarge = true;
    co_return false;
  }
  try {
    const bool imported = co_await _import(std::move(text), std::move(backupPassword));
    co_return imported;
  } catch (const BackupFormatError& e) {
    log::print(QStringLiteral("Import error: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    log::print(QStringLiteral("Import error: ") + errorKind(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> BackupService::_import(QString text, QString backupPassword) {
  auto reading = runInWorker([text = std::move(text)] { return readOuter(text); });
  const OuterFile outer = co_await std::move(reading);
  if (!outer.complete) {
    log::print(QStringLiteral("Import error: missing salt or ciphertext"));
    co_return false;
  }
  auto deriving = _deriveKey(std::move(backupPassword), outer.salt.toByteArray(), outer.iterations);
  auto key = std::make_shared<const SecureBytes>(co_await std::move(deriving));
  if (!CryptoService::isUnlocked()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  auto vaultKey = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  // The rows are sealed under this key; a key switch before the write refuses them.
  const quint64 sealedUnder = CryptoService::keyGeneration();
  auto nonceBytes = std::make_shared<const SecureBytes>(outer.nonce.span());
  const QByteArray sealed = outer.sealed;
  auto decrypting = runInWorker([key, nonceBytes, sealed] {
    return std::make_shared<const SecureBytes>(crypto::aesGcmDecrypt(*key, *nonceBytes, byteView(sealed)));
  });
  const std::shared_ptr<const SecureBytes> plain = co_await std::move(decrypting);
  auto checking = runInWorker([plain] { checkInner(*plain); });
  auto opening = runInWorker([plain] { return openInner(plain); });
  // The local rows are read meanwhile; every task is awaited before a failure is passed on.
  auto readingLocal = _database.getAllVaultItemsWithPayloads(true);
  std::exception_ptr failure;
  std::optional<InnerList> inner;
  try {
    co_await std::move(checking);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    inner = co_await std::move(opening);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  auto local = std::make_shared<LocalRows>();
  // A lost database file holds no rows here: the file's items go into a new one, once they are planned.
  bool lostDatabase = false;
  try {
    local->all = co_await std::move(readingLocal);
  } catch (const VaultDatabaseLostException&) {
    lostDatabase = true;
  }
  if (failure) {
    auto freeing = freeOnWorker(std::move(local));
    co_await std::move(freeing);
    std::rethrow_exception(failure);
  }
  local->byId.reserve(local->all.items.size());
  for (const VaultItem& item : local->all.items) local->byId.insert(item.id, &item);

  BackupImportCounts counts;
  QList<MergedWrite> writes;
  std::shared_ptr<const LocalRows> rows = std::move(local);
  std::shared_ptr<const InnerList> list = std::make_shared<const InnerList>(std::move(*inner));
  inner.reset();
  if (list->items) {
    const size_t count = list->items->size();
    counts.inFile = static_cast<int>(count);
    writes.reserve(static_cast<qsizetype>(count));
    const size_t slices = std::clamp<size_t>(count / 512, 1, static_cast<size_t>(std::max(1, QThread::idealThreadCount())));
    std::vector<QCoro::Task<SlicePlan>> planning;
    planning.reserve(slices);
    for (size_t s = 0; s < slices; ++s) {
      const size_t begin = count * s / slices;
      const size_t end = count * (s + 1) / slices;
      planning.push_back(runInWorker([list, begin, end, vaultKey, rows] {
        return planSlice(*list, begin, end, *vaultKey, *rows);
      }));
    }
    // Every slice is awaited before a failure is passed on: none may still read the list.
    for (auto& slice : planning) {
      try {
        SlicePlan part = co_await std::move(slice);
        counts.unreadable += part.unreadable;
        counts.keptNewer += part.keptNewer;
        writes.append(std::move(part.writes));
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) {
      auto freeing = freeOnWorker(std::move(rows));
      co_await std::move(freeing);
      std::rethrow_exception(failure);
    }
  }
  vaultKey.reset();
  // The local rows and the opened file are let go of while the rows are written.
  auto releasingRows = freeOnWorker(std::move(rows));
  auto releasingList = freeOnWorker(std::move(list));

  const int planned = static_cast<int>(writes.size());
  // Only a file that opened with its password and brings items may make a lost database anew.
  std::shared_ptr<const void> newDatabase;
  if (lostDatabase && planned > 0) newDatabase = _database.permitNewDatabase();
  auto writing = _database.applyMergedItems(std::move(writes), sealedUnder);
  std::optional<MergedWriteResult> written;
  try {
    written = co_await std::move(writing);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await std::move(releasingRows);
  co_await std::move(releasingList);
  if (failure) std::rethrow_exception(failure);
  const MergedWriteResult result = std::move(*written);
  // A row written meanwhile by someone else keeps that newer state.
  counts.keptNewer += static_cast<int>(result.changedIds.size());
  counts.imported = planned - static_cast<int>(result.changedIds.size());
  lastImportCounts = counts;
  log::print(QStringLiteral("Import: %1 imported, %2 kept (newer locally), %3 unreadable, %4 in the file")
                 .arg(counts.imported)
                 .arg(counts.keptNewer)
                 .arg(counts.unreadable)
                 .arg(counts.inFile));
  co_return counts.inFile == 0 || counts.imported + counts.keptNewer > 0;
}

const Provider<BackupService> backupServiceProvider(
    "backupService", [](ProviderScope& scope) { return std::make_shared<BackupService>(scope); });

}  // namespace kv
