#include "app/services/backup_service.h"

#include "app/models/json_guard.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/export_file.h"
#include "app/services/kdf_service.h"
#include "app/services/key_file_io.h"
#include "platform/async/run_in_worker.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

#include <QFileInfo>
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

// The Base64 text of a member, decoded; BackupFormatError when it is no text or no Base64.
SecureBytes base64Member(const Json& outer, const char* key, std::optional<size_t> size) {
  const std::optional<QString> text = jsonString(outer, key);
  if (!text) throw BackupFormatError(std::string("field is not a text: ") + key);
  std::optional<SecureBytes> bytes = crypto::fromBase64(*text);
  if (!bytes) throw BackupFormatError(std::string("field is not Base64: ") + key);
  if (size && bytes->size() != *size) throw BackupFormatError(std::string("field has the wrong length: ") + key);
  return std::move(*bytes);
}

// One row of the file, sealed with the vault's key, with its opened payload for the comparison.
struct Candidate {
  VaultItem item;
  Json payload;
};
struct OpenedFile {
  QList<Candidate> candidates;
  int unreadable = 0;
  int inFile = 0;
};

// The file's inner text opened: its version and its list of items (none when it has no list).
struct InnerList {
  qint64 version = 0;
  std::shared_ptr<Json> items;
};

InnerList openInner(const SecureBytes& plain) {
  const QByteArrayView utf8(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
  if (!utf8.isValidUtf8()) throw BackupFormatError("inner text is not UTF-8");
  Json inner = JsonGuard::decodeUtf8(utf8, JsonGuard::kImport);
  if (!inner.is_object()) throw BackupFormatError("inner text is not an object");
  const auto versionAt = inner.find("version");
  const std::optional<qint64> version = versionAt == inner.end() ? std::optional<qint64>(1) : jsonInt(*versionAt);
  if (version != 2 && version != 3) {
    throw BackupFormatError("unsupported backup version " +
                            (version ? std::to_string(*version) : std::string("(not an integer)")));
  }
  InnerList out;
  out.version = *version;
  const auto itemsAt = inner.find("items");
  if (itemsAt == inner.end() || itemsAt->is_null()) return out;
  if (!itemsAt->is_array()) throw BackupFormatError("items is not a list");
  out.items = std::make_shared<Json>(std::move(*itemsAt));
  return out;
}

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

// Seals the items [begin, end) of the list with the vault key, on a worker; slices of one list run side by side
// and each touches only its own elements.
OpenedFile sealSlice(Json& items, size_t begin, size_t end, qint64 version, const SecureBytes& vaultKey) {
  OpenedFile opened;
  opened.candidates.reserve(static_cast<qsizetype>(end - begin));
  for (size_t i = begin; i < end; ++i) {
    Json& element = items[i];
    if (!element.is_object()) throw BackupFormatError("an item is not an object");
    Candidate candidate;
    std::string payloadText;
    if (version == 3) {
      const auto payloadAt = element.find("payload");
      if (payloadAt != element.end()) {
        if (!payloadAt->is_string()) throw BackupFormatError("payload is not a text");
        payloadText = std::move(payloadAt->get_ref<std::string&>());
        element.erase(payloadAt);
      }
      // A payload that is no bounded JSON object would be sealed into a row nothing can read.
      try {
        candidate.payload = JsonGuard::decodeUtf8(QByteArrayView(payloadText.data(), qsizetype(payloadText.size())),
                                                  JsonGuard::kImport);
      } catch (const std::exception&) {
        candidate.payload = Json();
      }
      candidate.item = VaultItem::fromMap(element);
    } else {
      candidate.item = VaultItem::fromMap(element);
      try {
        QString payload = CryptoService::openText(vaultKey, candidate.item.encryptedPayload);
        candidate.payload = JsonGuard::decode(payload, JsonGuard::kImport);
        wipe(payload);
      } catch (const std::exception&) {
        candidate.payload = Json();
      }
    }
    if (!candidate.payload.is_object()) {
      wipeString(payloadText);
      ++opened.unreadable;
      continue;
    }
    candidate.item.encryptedPayload = sealWithMetadata(vaultKey, candidate.payload, candidate.item, payloadText);
    wipeString(payloadText);
    opened.candidates.push_back(std::move(candidate));
  }
  return opened;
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
  rows.reset();
  auto sealing = runInWorker([parts = std::move(parts), key, salt]() mutable {
    return sealFile(std::move(parts), *key, salt);
  });
  const QByteArray outer = co_await std::move(sealing);
  co_return QString::fromUtf8(outer);
}

QCoro::Task<bool> BackupService::importVault(QString path, QString backupPassword) {
  lastImportTooLarge = false;
  try {
    const QFileInfo info(path);
    if (!info.exists()) {
      log::print(QStringLiteral("Import error: selected file does not exist"));
      co_return false;
    }
    if (info.size() > kMaxBytes) {
      log::print(QStringLiteral("Import error: file over the size limit"));
      lastImportTooLarge = true;
      co_return false;
    }
    std::optional<QByteArray> bytes = _io->readIfExists(path);
    if (!bytes) {
      log::print(QStringLiteral("Import error: selected file does not exist"));
      co_return false;
    }
    // Grown since the size was read.
    if (bytes->size() > kMaxBytes) {
      log::print(QStringLiteral("Import error: file over the size limit"));
      lastImportTooLarge = true;
      co_return false;
    }
    QString text = QString::fromUtf8(*bytes);
    bytes.reset();
    const bool imported = co_await importVaultFromContent(std::move(text), std::move(backupPassword));
    co_return imported;
  } catch (...) {
    log::print(QStringLiteral("Import error: ") + errorKind(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<bool> BackupService::importVaultFromContent(QString text, QString backupPassword) {
  lastImportTooLarge = false;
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
  const Json outer = JsonGuard::decode(text, JsonGuard::kImport);
  if (!outer.is_object()) throw BackupFormatError("file is not an object");
  if (!outer.contains("salt") || !outer.contains("ciphertext")) {
    log::print(QStringLiteral("Import error: missing salt or ciphertext"));
    co_return false;
  }
  SecureBytes salt = base64Member(outer, "salt", kSaltBytes);
  const SecureBytes nonce = base64Member(outer, "nonce", crypto::kAesGcmNonceSize);
  const SecureBytes tag = base64Member(outer, "mac", crypto::kAesGcmTagSize);
  const SecureBytes cipher = base64Member(outer, "ciphertext", std::nullopt);
  int iterations = kDefaultIterations;
  if (const auto at = outer.find("kdf_iterations"); at != outer.end()) {
    const std::optional<qint64> count = jsonInt(*at);
    if (!count) throw BackupFormatError("kdf_iterations is not an integer");
    if (*count < kDefaultIterations || *count > kMaxIterations) {
      throw BackupFormatError("Unsupported kdf_iterations: " + std::to_string(*count));
    }
    iterations = static_cast<int>(*count);
  }
  auto deriving = _deriveKey(std::move(backupPassword), salt.toByteArray(), iterations);
  auto key = std::make_shared<const SecureBytes>(co_await std::move(deriving));
  if (!CryptoService::isUnlocked()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  auto vaultKey = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  // The rows are sealed under this key; a key switch before the write refuses them.
  const quint64 sealedUnder = CryptoService::keyGeneration();
  QByteArray sealed = cipher.toByteArray();
  sealed.append(tag.toByteArray());
  auto nonceBytes = std::make_shared<const SecureBytes>(nonce.span());
  auto opening = runInWorker([key, vaultKey, nonceBytes, sealed] {
    const SecureBytes plain = crypto::aesGcmDecrypt(*key, *nonceBytes, byteView(sealed));
    return openInner(plain);
  });
  const InnerList inner = co_await std::move(opening);
  OpenedFile opened;
  if (inner.items) {
    std::shared_ptr<Json> list = inner.items;
    const size_t count = list->size();
    opened.inFile = static_cast<int>(count);
    const size_t slices = std::clamp<size_t>(count / 512, 1, static_cast<size_t>(std::max(1, QThread::idealThreadCount())));
    std::vector<QCoro::Task<OpenedFile>> sealing;
    sealing.reserve(slices);
    for (size_t s = 0; s < slices; ++s) {
      const size_t begin = count * s / slices;
      const size_t end = count * (s + 1) / slices;
      const qint64 version = inner.version;
      sealing.push_back(runInWorker([list, begin, end, version, vaultKey] {
        return sealSlice(*list, begin, end, version, *vaultKey);
      }));
    }
    // Every slice is awaited before a failure is passed on: none may still touch the list.
    std::exception_ptr failure;
    for (auto& slice : sealing) {
      try {
        OpenedFile part = co_await std::move(slice);
        opened.unreadable += part.unreadable;
        opened.candidates.append(std::move(part.candidates));
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
  vaultKey.reset();

  auto reading = _database.getAllVaultItemsWithPayloads(true);
  const VaultItemsWithPayloads local = co_await std::move(reading);
  QHash<QString, const VaultItem*> localById;
  localById.reserve(local.items.size());
  for (const VaultItem& item : local.items) localById.insert(item.id, &item);

  BackupImportCounts counts;
  counts.inFile = opened.inFile;
  counts.unreadable = opened.unreadable;
  QList<MergedWrite> writes;
  writes.reserve(opened.candidates.size());
  for (Candidate& candidate : opened.candidates) {
    std::optional<QString> expected;
    if (const VaultItem* stored = localById.value(candidate.item.id)) {
      if (candidate.item.updatedAt < stored->updatedAt) {
        ++counts.keptNewer;
        continue;
      }
      if (candidate.item.updatedAt == stored->updatedAt && candidate.item.deleted == stored->deleted &&
          local.payloads.value(stored->id) == candidate.payload) {
        ++counts.keptNewer;
        continue;
      }
      expected = stored->encryptedPayload;
    }
    writes.push_back(MergedWrite{std::move(candidate.item), expected, true});
  }
  opened.candidates.clear();
  const int planned = static_cast<int>(writes.size());
  auto writing = _database.applyMergedItems(std::move(writes), sealedUnder);
  const MergedWriteResult result = co_await std::move(writing);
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
