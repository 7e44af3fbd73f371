#include "app/services/sync/sync_service.h"

#include <QHash>
#include <QSet>

#include "app/core/sync_failure_code.h"
#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/services/error_type_name.h"
#include "app/services/trash_service.h"
#include "app/services/vault_merge.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"

namespace kv {

namespace {

const QString kDataPrefix = QStringLiteral("DATA:");
const QString kSaltPrefix = QStringLiteral("SALT:");
const QString kDataMarker = QStringLiteral(":DATA:");

const char* const kMetadataOrder[] = {"recovery_salt", "wrapped_dek_recovery", "verification_token",
                                      "master_salt",   "wrapped_dek_master",   "key_wraps_mac"};

std::optional<QString> metadataValue(const QList<std::pair<QString, QString>>& metadata, const char* key) {
  for (const auto& [name, value] : metadata) {
    if (name == QLatin1String(key)) return value;
  }
  return std::nullopt;
}

// The inner "version" check shared by both readers.
void checkInnerVersion(const Json& inner) {
  if (!inner.contains("version")) return;
  const auto version = jsonInt(inner["version"]);
  if (!version) throw UnsupportedSyncFileVersionException(-1);
  if (*version != 1) throw UnsupportedSyncFileVersionException(*version);
}

Json innerItemsArray(const Json& inner) {
  if (!inner.contains("items")) return Json::array();
  const Json& items = inner["items"];
  if (!items.is_array()) throw TamperedBackupException();
  return items;
}

Json parseInner(const QString& plain) {
  Json inner;
  try {
    inner = parseJson(plain);
  } catch (const JsonParseException&) {
    throw TamperedBackupException();
  }
  if (!inner.is_object()) throw TamperedBackupException();
  return inner;
}

}  // namespace

QString remoteKeyStateName(RemoteKeyState state) {
  switch (state) {
    case RemoteKeyState::none: return QStringLiteral("none");
    case RemoteKeyState::current: return QStringLiteral("current");
    case RemoteKeyState::newerGeneration: return QStringLiteral("newerGeneration");
    case RemoteKeyState::olderGeneration: return QStringLiteral("olderGeneration");
    case RemoteKeyState::olderGenerationUnreadable: return QStringLiteral("olderGenerationUnreadable");
    case RemoteKeyState::foreign: return QStringLiteral("foreign");
    case RemoteKeyState::tampered: return QStringLiteral("tampered");
    case RemoteKeyState::unsupportedVersion: return QStringLiteral("unsupportedVersion");
  }
  return {};
}

const Provider<RemoteKeyStateNotifier> remoteKeyStateProvider(
    "remoteKeyStateProvider", [](ProviderScope&) { return std::make_shared<RemoteKeyStateNotifier>(); });

const Provider<SyncService> syncServiceProvider("syncServiceProvider",
                                                [](ProviderScope& scope) { return std::make_shared<SyncService>(scope); });

SyncService::SyncService(ProviderScope& scope) : scope_(scope) {}

DatabaseService& SyncService::_db() { return scope_.read(databaseServiceProvider); }

std::int64_t SyncService::_now() const { return scope_.read(clockProvider).nowMs(); }

std::int64_t SyncService::_trashClock(std::optional<std::int64_t> remoteTime) const {
  return remoteTime ? *remoteTime : _now();
}

// --- Writing ---

QString SyncService::_envelope(const QString& data, const std::optional<VaultKeyIdentity>& identity,
                               const Json& proofs, const QList<std::pair<QString, QString>>& metadata) {
  Json outer = Json::object();
  outer["version"] = 2;
  for (const char* key : kMetadataOrder) {
    if (const auto value = metadataValue(metadata, key)) outer[key] = toUtf8(*value);
  }
  if (identity) {
    const Json fields = identity->toEnvelopeFields();
    for (const auto& [key, value] : fields.items()) outer[key] = value;
    if (proofs.is_array() && !proofs.empty()) outer["dek_proofs"] = proofs;
  }
  outer["data"] = toUtf8(data);
  return kPrefix + QString::fromUtf8(dumpJson(outer));
}

QCoro::Task<QString> SyncService::_encryptVaultItems(QList<VaultItem> items, QList<Json> preserved) {
  Json array = Json::array();
  for (const VaultItem& item : items) array.push_back(item.toMap());
  for (const Json& record : preserved) array.push_back(record);

  auto metadataTask = CryptoService::getRecoveryMetadata();
  const std::optional<CryptoService::Wraps> metadata = co_await std::move(metadataTask);
  Json inner = Json::object();
  inner["version"] = 1;
  inner["items"] = std::move(array);
  if (!metadata) {
    auto sealTask = CryptoService::encryptLarge(QString::fromUtf8(dumpJson(inner)));
    const QString sealed = co_await std::move(sealTask);
    co_return kDataPrefix + sealed;
  }
  auto identityTask = CryptoService::currentVaultIdentity();
  const std::optional<VaultKeyIdentity> identity = co_await std::move(identityTask);
  if (identity) {
    const Json fields = identity->toEnvelopeFields();
    for (const auto& [key, value] : fields.items()) inner[key] = value;
  }
  auto sealTask = CryptoService::encryptLarge(QString::fromUtf8(dumpJson(inner)));
  const QString sealed = co_await std::move(sealTask);
  auto proofsTask = CryptoService::dekProofsForEnvelope(identity);
  const Json proofs = co_await std::move(proofsTask);
  co_return _envelope(sealed, identity, proofs, *metadata);
}

QList<Json> SyncService::_preservedFor(const RemoteVaultRead& read, const QList<VaultItem>& merged) {
  if (read.preserved.isEmpty()) return {};
  QSet<QString> ids;
  for (const VaultItem& item : merged) ids.insert(item.id);
  for (const Json& record : read.preserved) {
    if (!record.is_object() || !record.contains("id") || record["id"].is_null()) continue;
    const Json& id = record["id"];
    const QString text = id.is_string() ? fromUtf8(id.get<std::string>()) : QString::fromUtf8(dumpJson(id));
    if (ids.contains(text)) throw StateError(QStringLiteral("An unreadable record in the sync file has the id of a vault item"));
  }
  return read.preserved;
}

// --- Reading ---

std::optional<Json> SyncService::_envelopeMeta(const std::optional<QString>& text) {
  if (!text || !text->startsWith(kPrefix)) return std::nullopt;
  try {
    Json outer = JsonGuard::decodeSyncEnvelope(QStringView(*text).mid(kPrefix.size()));
    if (!outer.is_object()) return std::nullopt;
    return outer;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<VaultKeyIdentity> SyncService::_outerIdentity(const Json& outer) {
  try {
    return VaultKeyIdentity::fromEnvelopeFields(outer);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
}

void SyncService::_checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer) {
  std::optional<VaultKeyIdentity> own;
  try {
    own = VaultKeyIdentity::fromEnvelopeFields(inner);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
  if (own != outer) throw TamperedBackupException();
}

std::optional<QString> SyncService::_extractEncryptedData(const QString& text) {
  if (text.startsWith(kPrefix)) {
    try {
      const Json outer = JsonGuard::decodeSyncEnvelope(QStringView(text).mid(kPrefix.size()));
      if (!outer.is_object()) throw FormatException(QStringLiteral("The sync envelope is no object"));
      if (!outer.contains("data")) return std::nullopt;
      if (outer["data"].is_string()) return fromUtf8(outer["data"].get<std::string>());
      throw FormatException(QStringLiteral("The sync envelope's data is no text"));
    } catch (...) {
      log::print(QStringLiteral("SyncService: sync envelope not parsed (%1)").arg(currentErrorTypeName()));
    }
  }
  if (text.startsWith(kDataPrefix)) return text.mid(kDataPrefix.size());
  if (text.startsWith(kSaltPrefix)) {
    const QStringList parts = text.split(kDataMarker);
    if (parts.size() == 2) return parts[1];
  }
  return text;
}

QCoro::Task<std::optional<SyncService::CurrentKeyRead>> SyncService::_readWithCurrentKey(
    QString text, std::optional<VaultKeyIdentity> outer) {
  if (!CryptoService::isUnlocked()) co_return std::nullopt;
  const std::optional<QString> data = _extractEncryptedData(text);
  if (!data || data->isEmpty()) co_return std::nullopt;
  QString plain;
  try {
    auto openTask = CryptoService::decryptLarge(*data);
    plain = co_await std::move(openTask);
  } catch (...) {
    co_return std::nullopt;
  }
  if (plain.isEmpty()) co_return CurrentKeyRead{};
  const Json inner = parseInner(plain);
  checkInnerVersion(inner);
  if (text.startsWith(kPrefix)) _checkInnerIdentity(inner, outer);
  const Json items = innerItemsArray(inner);
  CurrentKeyRead read;
  for (const Json& element : items) {
    if (element.is_object()) {
      try {
        read.items.append(VaultItem::fromMap(element));
        continue;
      } catch (const FormatException&) {
      }
    }
    read.skipped.append(element);
  }
  if (!read.skipped.isEmpty()) {
    log::print(QStringLiteral("Sync: %1 unreadable record(s) in the sync file kept as they are").arg(read.skipped.size()));
  }
  co_return read;
}

QList<VaultItem> SyncService::_parseBackupItems(const QString& plain, const std::optional<VaultKeyIdentity>& outer,
                                                bool checkIdentity) {
  if (plain.isEmpty()) return {};
  const Json inner = parseInner(plain);
  checkInnerVersion(inner);
  if (checkIdentity) _checkInnerIdentity(inner, outer);
  QList<VaultItem> items;
  for (const Json& element : innerItemsArray(inner)) {
    if (!element.is_object()) throw TamperedBackupException();
    try {
      items.append(VaultItem::fromMap(element));
    } catch (const FormatException&) {
      throw TamperedBackupException();
    }
  }
  return items;
}

QCoro::Task<std::optional<QList<VaultItem>>> SyncService::_tryDecryptOlderGeneration(Json outer,
                                                                                    VaultKeyIdentity identity) {
  const auto data = jsonString(outer, "data");
  if (!data || data->isEmpty()) co_return std::nullopt;
  try {
    auto openTask = CryptoService::decryptWithPreviousDek(*data, identity.dekGeneration);
    const QString plain = co_await std::move(openTask);
    QList<VaultItem> items = _parseBackupItems(plain, identity, true);
    for (VaultItem& item : items) {
      if (item.encryptedPayload.isEmpty()) continue;
      auto oldTask = CryptoService::decryptWithPreviousDek(item.encryptedPayload, identity.dekGeneration);
      const QString payload = co_await std::move(oldTask);
      auto sealTask = CryptoService::encrypt(payload);
      item.encryptedPayload = co_await std::move(sealTask);
    }
    co_return items;
  } catch (const StateError&) {
    co_return std::nullopt;
  } catch (const UnsupportedSyncFileVersionException&) {
    throw;
  } catch (const TamperedBackupException&) {
    throw;
  } catch (...) {
    log::print(QStringLiteral("Sync: older-generation backup not readable (%1)").arg(currentErrorTypeName()));
    co_return std::nullopt;
  }
}

QCoro::Task<RemoteVaultRead> SyncService::readRemote(std::optional<QString> text) {
  RemoteVaultRead read;
  if (!text || text->isEmpty()) co_return read;
  if (text->startsWith(kPrefix) && !JsonGuard::isWithin(QStringView(*text).mid(kPrefix.size()))) {
    log::print(QStringLiteral("Sync: the sync file is over the JSON limits, treated as damaged"));
    read.state = RemoteKeyState::tampered;
    co_return read;
  }
  const std::optional<Json> outer = _envelopeMeta(text);
  if (outer) {
    try {
      read.identity = _outerIdentity(*outer);
    } catch (const TamperedBackupException&) {
      read.state = RemoteKeyState::tampered;
      co_return read;
    }
  }
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto localTask = CryptoService::currentVaultIdentity();
  const std::optional<VaultKeyIdentity> local = co_await std::move(localTask);
  const std::optional<VaultKeyIdentity> remote = read.identity;

  try {
    if (!remote || !local) {
      auto readTask = _readWithCurrentKey(*text, remote);
      std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
      if (!opened) {
        read.state = RemoteKeyState::foreign;
        co_return read;
      }
      if (remote) {
        try {
          auto adoptTask = CryptoService::adoptVaultIdentity(*remote);
          co_await std::move(adoptTask);
        } catch (const StateError& e) {
          log::print(QStringLiteral("Sync: identity of the file not taken over (%1)").arg(e.message()));
        }
      }
      read.state = RemoteKeyState::current;
      read.items = std::move(opened->items);
      read.preserved = std::move(opened->skipped);
      co_return read;
    }
    if (remote->vaultId == local->vaultId) {
      if (remote->dekGeneration > local->dekGeneration ||
          (remote->dekGeneration == local->dekGeneration && remote->dekId != local->dekId)) {
        read.state = RemoteKeyState::newerGeneration;
        co_return read;
      }
      if (remote->dekGeneration == local->dekGeneration) {
        auto readTask = _readWithCurrentKey(*text, remote);
        std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
        if (!opened) {
          read.state = RemoteKeyState::tampered;
          co_return read;
        }
        read.state = RemoteKeyState::current;
        read.items = std::move(opened->items);
        read.preserved = std::move(opened->skipped);
        co_return read;
      }
      auto olderTask = _tryDecryptOlderGeneration(*outer, *remote);
      std::optional<QList<VaultItem>> older = co_await std::move(olderTask);
      if (older) {
        read.state = RemoteKeyState::olderGeneration;
        read.items = std::move(older);
        co_return read;
      }
      auto readTask = _readWithCurrentKey(*text, remote);
      const std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
      read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::olderGenerationUnreadable;
      co_return read;
    }
    auto readTask = _readWithCurrentKey(*text, remote);
    const std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
    read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::foreign;
    co_return read;
  } catch (const UnsupportedSyncFileVersionException& e) {
    read.state = RemoteKeyState::unsupportedVersion;
    read.version = e.version;
  } catch (const TamperedBackupException&) {
    read.state = RemoteKeyState::tampered;
  }
  read.items.reset();
  read.preserved.clear();
  co_return read;
}

// --- Runs ---

bool SyncService::_accountUnconfirmed(const CloudStorageProvider& store) const {
  return CloudAccountMemory::matches(store.cloudProvider(), store.connectedAccountLabel()) == false;
}

void SyncService::_recordSuccess(const CloudStorageProvider& store) {
  const auto provider = store.cloudProvider();
  if (!provider) return;
  try {
    scope_.read(cloudSyncStatusProvider).recordSuccess(*provider);
    CloudAccountMemory::rememberIfUnset(*provider, store.connectedAccountLabel());
  } catch (...) {
    log::print(QStringLiteral("SyncService: cloud success not recorded (%1)").arg(currentErrorTypeName()));
  }
}

void SyncService::_recordFailure(const CloudStorageProvider& store, const QString& code) {
  const auto provider = store.cloudProvider();
  if (!provider) return;
  try {
    scope_.read(cloudSyncStatusProvider).recordFailure(*provider, code);
  } catch (...) {
    log::print(QStringLiteral("SyncService: cloud failure not recorded (%1)").arg(currentErrorTypeName()));
  }
}

void SyncService::_publishRemoteState(RemoteKeyState state) {
  try {
    scope_.read(remoteKeyStateProvider).publish(state);
  } catch (...) {
    log::print(QStringLiteral("SyncService: remote key state not published (%1)").arg(currentErrorTypeName()));
  }
}

QList<MergedWrite> SyncService::mergedWrites(const QList<VaultItem>& planned, const QList<VaultItem>& writes) {
  QHash<QString, QString> payloads;
  for (const VaultItem& row : planned) payloads.insert(row.id, row.encryptedPayload);
  QList<MergedWrite> out;
  out.reserve(writes.size());
  for (const VaultItem& item : writes) {
    const auto it = payloads.constFind(item.id);
    out.append(MergedWrite{item, it == payloads.cend() ? std::nullopt : std::optional<QString>(*it)});
  }
  return out;
}

QCoro::Task<QList<VaultItem>> SyncService::_withExpiredTrashPurged(QList<VaultItem> rows, std::int64_t trashClock) {
  bool expired = false;
  for (const VaultItem& row : rows) expired = expired || isTrashExpired(row, trashClock);
  if (!expired) co_return rows;
  try {
    auto purgeTask = _db().purgeExpiredTrash(trashClock);
    const int count = co_await std::move(purgeTask);
    log::print(QStringLiteral("Sync: %1 expired trash item(s) deleted for good").arg(count));
    auto readTask = _db().getAllVaultItems(true);
    co_return co_await std::move(readTask);
  } catch (...) {
    log::print(QStringLiteral("Sync: trash clean-up skipped (%1)").arg(currentErrorTypeName()));
    co_return rows;
  }
}

QCoro::Task<> SyncService::_purgeExpired(QStringList ids, QList<VaultItem> rows) {
  if (ids.isEmpty()) co_return;
  QHash<QString, QString> payloads;
  for (const VaultItem& row : rows) payloads.insert(row.id, row.encryptedPayload);
  for (const QString& id : ids) {
    auto deleteTask = _db().permanentlyDeleteVaultItem(id, payloads.value(id));
    co_await std::move(deleteTask);
  }
  log::print(QStringLiteral("Sync: dropped %1 expired deletion record(s)").arg(ids.size()));
}

QCoro::Task<std::optional<int>> SyncService::_mergeAndUpload(std::shared_ptr<CloudStorageProvider> store,
                                                             MergeStep step) {
  auto* versioned = dynamic_cast<VersionedCloudStorage*>(store.get());
  int written = 0;
  for (int attempt = 1;; ++attempt) {
    VersionedBackup remote;
    if (versioned) {
      auto downloadTask = versioned->downloadBackupWithVersion();
      remote = co_await std::move(downloadTask);
    } else {
      auto downloadTask = store->downloadBackup();
      remote.content = co_await std::move(downloadTask);
    }
    std::optional<std::int64_t> remoteTime;
    if (remote.lastModifiedDateTime) remoteTime = std::min(*remote.lastModifiedDateTime, _now());
    auto stepTask = step(remote.content, remoteTime);
    const StepAnswer answer = co_await std::move(stepTask);
    if (!answer.result) co_return std::nullopt;
    written += *answer.result;
    const std::optional<int> result = written;
    if (!answer.upload) co_return result;
    if (_accountUnconfirmed(*store)) throw CloudAccountUnconfirmedException();
    if (!versioned || (remote.content && !remote.version)) {
      auto uploadTask = store->uploadBackup(*answer.upload);
      co_await std::move(uploadTask);
      co_return result;
    }
    try {
      auto uploadTask = versioned->uploadBackupIfUnchanged(*answer.upload, remote.version);
      co_await std::move(uploadTask);
      co_return result;
    } catch (const CloudBackupConflictException&) {
      if (attempt >= kMaxUploadAttempts) throw;
      log::print(QStringLiteral("Sync: the backup changed during the sync, merging again (%1/%2)")
                     .arg(attempt)
                     .arg(kMaxUploadAttempts));
    }
  }
}

QCoro::Task<std::optional<int>> SyncService::autoSync(std::shared_ptr<CloudStorageProvider> store) {
  auto skip = std::make_shared<std::optional<QString>>();
  try {
    auto runTask = _autoSync(store, skip);
    const std::optional<int> result = co_await std::move(runTask);
    if (*skip) {
      _recordFailure(*store, **skip);
    } else if (result) {
      _recordSuccess(*store);
    }
    co_return result;
  } catch (const ICloudBackupPendingException&) {
    log::print(QStringLiteral("AutoSync: iCloud is not ready on this device yet, trying again later"));
    throw;
  } catch (...) {
    _recordFailure(*store, syncFailureCode(std::current_exception()));
    throw;
  }
}

QCoro::Task<std::optional<int>> SyncService::_autoSync(std::shared_ptr<CloudStorageProvider> store,
                                                       std::shared_ptr<std::optional<QString>> skip) {
  if (!CryptoService::isUnlocked() || !store->isSignedIn()) co_return std::nullopt;
  if (_accountUnconfirmed(*store)) {
    log::print(QStringLiteral("AutoSync: the cloud account changed, waiting for confirmation"));
    *skip = QStringLiteral("account-unconfirmed");
    co_return std::nullopt;
  }
  auto authTask = store->ensureAuthorized();
  co_await std::move(authTask);
  auto resumeTask = resumePendingRotation(store);
  const DekRotationResume resume = co_await std::move(resumeTask);
  if (resume == DekRotationResume::deferred) {
    log::print(QStringLiteral("AutoSync: key renewal still pending, skipped"));
    *skip = QStringLiteral("key-renewal-pending");
    co_return std::nullopt;
  }

  MergeStep step = [this, skip](std::optional<QString> content,
                                std::optional<std::int64_t> remoteTime) -> QCoro::Task<StepAnswer> {
    if (keySwitching) co_return StepAnswer{};
    auto readTask = readRemote(content);
    const RemoteVaultRead read = co_await std::move(readTask);
    _publishRemoteState(read.state);
    std::optional<QList<VaultItem>> remoteItems;
    switch (read.state) {
      case RemoteKeyState::none: break;
      case RemoteKeyState::current:
      case RemoteKeyState::olderGeneration: remoteItems = read.items.value_or(QList<VaultItem>{}); break;
      default:
        log::print(QStringLiteral("AutoSync: backup state %1, skipped").arg(remoteKeyStateName(read.state)));
        *skip = QStringLiteral("remote-") + remoteKeyStateName(read.state);
        co_return StepAnswer{};
    }
    const std::int64_t trashClock = _trashClock(remoteTime);
    auto rowsTask = _db().getAllVaultItems(true);
    QList<VaultItem> rows = co_await std::move(rowsTask);
    auto purgedTask = _withExpiredTrashPurged(std::move(rows), trashClock);
    rows = co_await std::move(purgedTask);
    const TwoWaySyncPlan plan = planTwoWaySync(rows, remoteItems, remoteTime, trashClock);
    auto dropTask = _purgeExpired(plan.localDeletes, rows);
    co_await std::move(dropTask);
    int count = 0;
    try {
      auto writeTask = _db().applyMergedItems(mergedWrites(rows, plan.localWrites));
      const MergedWriteResult written = co_await std::move(writeTask);
      count = written.written;
    } catch (const VaultRowChangedException&) {
      co_return StepAnswer{};
    }
    const bool uploadNeeded = plan.uploadNeeded || read.state == RemoteKeyState::olderGeneration ||
                              (!content && read.state == RemoteKeyState::none);
    QList<Json> preserved;
    try {
      preserved = _preservedFor(read, plan.merged);
    } catch (const StateError&) {
      *skip = QStringLiteral("remote-unreadable-record");
      co_return StepAnswer{count, std::nullopt};
    }
    if (uploadNeeded && !CryptoService::isUnlocked()) {
      // The upload this run needed was not made: the run gave up and records nothing.
      log::print(QStringLiteral("AutoSync: the vault locked before the upload, nothing uploaded"));
      co_return StepAnswer{};
    }
    std::optional<QString> upload;
    if (uploadNeeded) {
      auto sealTask = _encryptVaultItems(plan.merged, preserved);
      upload = co_await std::move(sealTask);
    }
    log::print(QStringLiteral("AutoSync: pulled %1, uploading: %2")
                   .arg(plan.localWrites.size())
                   .arg(uploadNeeded ? QStringLiteral("true") : QStringLiteral("false")));
    co_return StepAnswer{count, upload};
  };
  auto loopTask = _mergeAndUpload(store, std::move(step));
  co_return co_await std::move(loopTask);
}

QCoro::Task<int> SyncService::backup(std::shared_ptr<CloudStorageProvider> store) {
  try {
    auto runTask = _backup(store);
    const int count = co_await std::move(runTask);
    _recordSuccess(*store);
    co_return count;
  } catch (const ICloudBackupPendingException&) {
    throw;
  } catch (...) {
    _recordFailure(*store, syncFailureCode(std::current_exception()));
    throw;
  }
}

QCoro::Task<int> SyncService::_backup(std::shared_ptr<CloudStorageProvider> store) {
  if (!store->isSignedIn()) throw std::runtime_error("Cloud provider is not connected");
  if (_accountUnconfirmed(*store)) throw CloudAccountUnconfirmedException();
  log::print(QStringLiteral("Backup: starting"));
  auto authTask = store->ensureAuthorized();
  co_await std::move(authTask);
  auto resumeTask = resumePendingRotation(store);
  const DekRotationResume resume = co_await std::move(resumeTask);
  if (resume == DekRotationResume::deferred) throw DekRotationPendingException();

  MergeStep step = [this](std::optional<QString> content,
                          std::optional<std::int64_t> remoteTime) -> QCoro::Task<StepAnswer> {
    const std::int64_t trashClock = _trashClock(remoteTime);
    auto rowsTask = _db().getAllVaultItems(true);
    QList<VaultItem> rows = co_await std::move(rowsTask);
    auto purgedTask = _withExpiredTrashPurged(std::move(rows), trashClock);
    rows = co_await std::move(purgedTask);
    auto readTask = readRemote(content);
    const RemoteVaultRead read = co_await std::move(readTask);
    QList<VaultItem> remoteItems;
    switch (read.state) {
      case RemoteKeyState::none:
      case RemoteKeyState::foreign: break;
      case RemoteKeyState::current:
      case RemoteKeyState::olderGeneration: remoteItems = read.items.value_or(QList<VaultItem>{}); break;
      case RemoteKeyState::newerGeneration: throw VaultKeyRenewedElsewhereException();
      case RemoteKeyState::olderGenerationUnreadable: throw StaleBackupGenerationException();
      case RemoteKeyState::tampered: throw TamperedBackupException();
      case RemoteKeyState::unsupportedVersion: throw UnsupportedSyncFileVersionException(read.version.value_or(-1));
    }
    const VaultMergeResult merge = mergeVaultItems(rows, remoteItems, false, remoteTime, trashClock);
    const QList<VaultItem> merged = merge.mergedItems();
    QSet<QString> kept;
    for (const VaultItem& item : merged) kept.insert(item.id);
    QStringList dropped;
    for (const VaultItem& row : rows) {
      if (!kept.contains(row.id)) dropped.append(row.id);
    }
    auto dropTask = _purgeExpired(dropped, rows);
    co_await std::move(dropTask);
    // The same check as the sync run: a kept unreadable record may not shadow an item of the vault.
    const QList<Json> preserved = _preservedFor(read, merged);
    int active = 0;
    for (const VaultItem& item : merged) active += item.deleted ? 0 : 1;
    log::print(QStringLiteral("Backup: uploading %1 items (%2 deletions, %3 kept from the existing backup)")
                   .arg(active)
                   .arg(merged.size() - active)
                   .arg(merge.fromIncoming.size()));
    auto sealTask = _encryptVaultItems(merged, preserved);
    QString upload = co_await std::move(sealTask);
    co_return StepAnswer{active, std::move(upload)};
  };
  auto loopTask = _mergeAndUpload(store, std::move(step));
  const std::optional<int> result = co_await std::move(loopTask);
  co_return result.value_or(0);
}

QCoro::Task<std::optional<RemoteKeyState>> SyncService::refreshRemoteState(std::shared_ptr<CloudStorageProvider> store) {
  if (!CryptoService::isUnlocked() || !store->isSignedIn()) co_return std::nullopt;
  auto downloadTask = store->downloadBackup();
  const std::optional<QString> content = co_await std::move(downloadTask);
  auto readTask = readRemote(content);
  const RemoteVaultRead read = co_await std::move(readTask);
  _publishRemoteState(read.state);
  if (const auto provider = store->cloudProvider()) {
    const bool usable = read.state == RemoteKeyState::none || read.state == RemoteKeyState::current ||
                        read.state == RemoteKeyState::olderGeneration;
    if (!usable) {
      _recordFailure(*store, QStringLiteral("remote-") + remoteKeyStateName(read.state));
    } else {
      try {
        auto& status = scope_.read(cloudSyncStatusProvider);
        const auto code = status.of(*provider).failureCode;
        if (code && code->startsWith(QLatin1String("remote-"))) status.clearFailure(*provider);
      } catch (...) {
        log::print(QStringLiteral("SyncService: cloud status not cleared (%1)").arg(currentErrorTypeName()));
      }
    }
  }
  co_return read.state;
}

QCoro::Task<QString> SyncService::exportCurrentVaultEnvelope() {
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto rowsTask = _db().getAllVaultItems(true);
  QList<VaultItem> rows = co_await std::move(rowsTask);
  auto sealTask = _encryptVaultItems(std::move(rows));
  co_return co_await std::move(sealTask);
}

QCoro::Task<ExternalMergeResult> SyncService::mergeExternalVaultEnvelope(QString envelope) {
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto readTask = readRemote(envelope);
  const RemoteVaultRead read = co_await std::move(readTask);
  if (read.state != RemoteKeyState::current && read.state != RemoteKeyState::none) {
    throw std::runtime_error("Remote vault envelope is not encrypted with the active vault key.");
  }
  auto rowsTask = _db().getAllVaultItems(true);
  const QList<VaultItem> rows = co_await std::move(rowsTask);
  const TwoWaySyncPlan plan = planTwoWaySync(rows, read.items.value_or(QList<VaultItem>{}));
  const QList<Json> preserved = _preservedFor(read, plan.merged);
  ExternalMergeResult result;
  try {
    auto writeTask = _db().applyMergedItems(mergedWrites(rows, plan.localWrites));
    result.appliedLocally = (co_await std::move(writeTask)).written;
  } catch (const VaultRowChangedException&) {
    throw StateError(QStringLiteral("Vault locked during merge"));
  }
  auto sealTask = _encryptVaultItems(plan.merged, preserved);
  result.mergedEnvelope = co_await std::move(sealTask);
  co_return result;
}

}  // namespace kv
