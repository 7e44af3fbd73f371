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
#include <QHash>
#include <QStringDecoder>

#include <openssl/crypto.h>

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

QString strictUtf8(ByteView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) throw BackupFormatError("inner text is not UTF-8");
  return text;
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

// Opens the file's inner text and seals every item with the vault key: on a worker, with copies of both.
OpenedFile openInner(const SecureBytes& plain, const SecureBytes& vaultKey) {
  QString text = strictUtf8(plain.span());
  Json inner = JsonGuard::decode(text, JsonGuard::kImport);
  wipe(text);
  if (!inner.is_object()) throw BackupFormatError("inner text is not an object");
  const auto versionAt = inner.find("version");
  const std::optional<qint64> version = versionAt == inner.end() ? std::optional<qint64>(1) : jsonInt(*versionAt);
  if (version != 2 && version != 3) {
    throw BackupFormatError("unsupported backup version " +
                            (version ? std::to_string(*version) : std::string("(not an integer)")));
  }
  OpenedFile opened;
  const auto itemsAt = inner.find("items");
  if (itemsAt == inner.end() || itemsAt->is_null()) return opened;
  if (!itemsAt->is_array()) throw BackupFormatError("items is not a list");
  opened.inFile = static_cast<int>(itemsAt->size());
  opened.candidates.reserve(itemsAt->size());
  for (Json& element : *itemsAt) {
    if (!element.is_object()) throw BackupFormatError("an item is not an object");
    Candidate candidate;
    if (*version == 3) {
      std::string payloadText;
      const auto payloadAt = element.find("payload");
      if (payloadAt != element.end()) {
        if (!payloadAt->is_string()) throw BackupFormatError("payload is not a text");
        payloadText = std::move(payloadAt->get_ref<std::string&>());
        element.erase(payloadAt);
      }
      // A payload that is no bounded JSON object would be sealed into a row nothing can read.
      try {
        const QString payload = fromUtf8(payloadText);
        candidate.payload = JsonGuard::decode(payload, JsonGuard::kImport);
      } catch (const std::exception&) {
        candidate.payload = Json();
      }
      if (!candidate.payload.is_object()) {
        wipeString(payloadText);
        ++opened.unreadable;
        continue;
      }
      element["encrypted_payload"] = toJson(CryptoService::sealBytes(
          vaultKey, ByteView(reinterpret_cast<const uint8_t*>(payloadText.data()), payloadText.size())));
      wipeString(payloadText);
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
      if (!candidate.payload.is_object()) {
        ++opened.unreadable;
        continue;
      }
    }
    opened.candidates.push_back(std::move(candidate));
  }
  return opened;
}

// The outer object of a new file, built on a worker from the rows and their opened payloads.
QByteArray sealFile(const QList<VaultItem>& items, const QHash<QString, Json>& payloads, const SecureBytes& key,
                    const QByteArray& salt) {
  Json list = Json::array();
  for (const VaultItem& item : items) {
    if (item.deleted && !VaultTags::isRecordId(item.id)) continue;
    const auto payload = payloads.constFind(item.id);
    if (payload == payloads.cend()) continue;
    Json map = item.toMap();
    map.erase("encrypted_payload");
    QByteArray text = dumpJson(*payload);
    map["payload"] = std::string(text.constData(), static_cast<size_t>(text.size()));
    wipe(text);
    list.push_back(std::move(map));
  }
  Json inner = Json::object();
  inner["version"] = BackupService::kVersion;
  inner["items"] = std::move(list);
  QByteArray plain = dumpJson(inner);
  for (Json& map : inner["items"]) wipeString(map["payload"].get_ref<std::string&>());
  crypto::AesGcmSealed sealed;
  try {
    sealed = crypto::aesGcmEncryptWithRandomNonce(key, byteView(plain));
  } catch (...) {
    wipe(plain);
    throw;
  }
  wipe(plain);
  const qsizetype cipherSize = sealed.ciphertextAndTag.size() - static_cast<qsizetype>(crypto::kAesGcmTagSize);
  Json outer = Json::object();
  outer["version"] = BackupService::kVersion;
  outer["kdf_iterations"] = BackupService::kIterations;
  outer["salt"] = toUtf8(crypto::toBase64(byteView(salt)));
  outer["nonce"] = toUtf8(crypto::toBase64(byteView(sealed.nonce)));
  outer["mac"] = toUtf8(crypto::toBase64(byteView(sealed.ciphertextAndTag.right(crypto::kAesGcmTagSize))));
  outer["ciphertext"] = toUtf8(crypto::toBase64(byteView(sealed.ciphertextAndTag.left(cipherSize))));
  return dumpJson(outer);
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
  auto rows = std::make_shared<VaultItemsWithPayloads>(std::move(all));
  auto sealing = runInWorker([rows, key, salt] { return sealFile(rows->items, rows->payloads, *key, salt); });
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
  QByteArray sealed = cipher.toByteArray();
  sealed.append(tag.toByteArray());
  auto nonceBytes = std::make_shared<const SecureBytes>(nonce.span());
  auto opening = runInWorker([key, vaultKey, nonceBytes, sealed] {
    const SecureBytes plain = crypto::aesGcmDecrypt(*key, *nonceBytes, byteView(sealed));
    return openInner(plain, *vaultKey);
  });
  OpenedFile opened = co_await std::move(opening);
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
    writes.push_back(MergedWrite{std::move(candidate.item), expected});
  }
  opened.candidates.clear();
  const int planned = static_cast<int>(writes.size());
  auto writing = _database.applyMergedItems(std::move(writes));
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
