// The restore side of the sync engine: a vault brought back from the sync file with its master password or the
// recovery key, its wraps installed as this device's, its items merged with the rows stored here.

#include "app/services/sync/sync_service.h"

#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/models/vault_tags.h"
#include "app/services/brake_ops.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/crypto_errors.h"
#include "app/services/recovery_key_replacement.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/services/vault_merge.h"
#include "app/state/error_type_name.h"
#include "platform/crypto/crypto_error.h"
#include "platform/log/log.h"

#include <QSet>
#include <QScopeGuard>

namespace kv {

namespace {

// Thrown as a runtime_error by both restore paths and by getRemoteSnapshot when the store is not
// signed in, before any request goes out.
const QString kNotConnected = QStringLiteral("Cloud provider is not connected");

// A member that may be absent; of another JSON type it fails the restore.
std::optional<QString> textMember(const Json& outer, const char* key) {
  const auto at = outer.find(key);
  // A JSON null counts as absent, so an envelope with "data": null is treated like one without
  // that member.
  if (at == outer.end() || at->is_null()) return std::nullopt;
  if (!at->is_string()) throw FormatException(QStringLiteral("Invalid backup format"));
  return fromUtf8(at->get_ref<const Json::string_t&>());
}

// Cuts the prefix off by its length alone, without comparing it. Callers must have checked
// startsWith(kPrefix) first, otherwise the leading characters of the JSON itself would be lost.
Json decodedEnvelope(const QString& text) {
  Json outer = JsonGuard::decodeSyncEnvelope(QStringView(text).mid(SyncService::kPrefix.size()));
  if (!outer.is_object()) throw FormatException(QStringLiteral("Invalid backup format"));
  return outer;
}

// The result is a second, plain copy of secret text. SecureBytes does not look after it, so the
// callers wipe it once it has been sealed.
QString utf8Text(const SecureBytes& bytes) {
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Runs `release` when it goes, however the frame ends.
struct Released {
  std::function<void()> release;
  ~Released() {
    // An empty function is skipped. That lets _restoreWithRecoveryKey release early and then clear
    // the member, so the hold is not given back twice.
    if (release) release();
  }
};

}  // namespace

// Runs _restore and adds one thing: a failure whose code asks for a new sign-in is recorded for
// the store. Other failures go to the caller unrecorded, and the original exception is rethrown in
// both cases.
QCoro::Task<int> SyncService::restore(std::shared_ptr<CloudStorageProvider> store, QString password,
                                      bool replaceLocalVault, bool lockedMasterPasswordRestore) {
  try {
    // The store is copied, not moved, because the catch block below still needs it.
    auto restoring = _restore(store, std::move(password), replaceLocalVault, lockedMasterPasswordRestore);
    const int applied = co_await std::move(restoring);
    co_return applied;
  } catch (...) {
    const QString code = syncFailureCode(std::current_exception());
    if (needsSignInAgain(code)) _recordFailure(*store, code);
    throw;
  }
}

// Needs an unlocked vault and restores with replaceLocalVault set, so a file belonging to another
// vault is installed instead of ending in ForeignVaultRestoreException.
QCoro::Task<int> SyncService::archiveLocalVaultAndUseCloud(std::shared_ptr<CloudStorageProvider> store,
                                                           QString password) {
  // Covers the way out through the locked check too, where the password has not been moved on yet.
  const auto wiped = qScopeGuard([&] { wipe(password); });
  if (!CryptoService::isUnlocked()) throw StateError(QStringLiteral("Vault is locked"));
  auto restoring = restore(std::move(store), std::move(password), true);
  const int applied = co_await std::move(restoring);
  co_return applied;
}

// Runs one automatic sync and insists on a result. A run that was skipped becomes
// SyncRunSkippedException, so callers cannot mistake it for a sync that found nothing to do.
QCoro::Task<int> SyncService::_syncOrFail(std::shared_ptr<CloudStorageProvider> store) {
  // Shared with the sync coroutine, which leaves the reason here when it skips the run.
  auto skip = std::make_shared<std::optional<QString>>();
  std::optional<int> result;
  try {
    auto running = _autoSync(store, skip);
    result = co_await std::move(running);
  } catch (...) {
    _recordFailure(*store, syncFailureCode(std::current_exception()));
    throw;
  }
  if (*skip) {
    _recordFailure(*store, **skip);
    throw SyncRunSkippedException(**skip);
  }
  // Neither a reason nor a count means the run did not take place. Unlike a skip with a reason,
  // this is not recorded as a failure of the store.
  if (!result) throw SyncRunSkippedException(QStringLiteral("not-run"));
  _recordSuccess(*store);
  co_return *result;
}

// Works in a fixed order: compare key generations if the vault is open, prove that the password
// opens the file's key and data, capture the local rows, install the file's wraps, then merge.
// Refusals of a wrong password, a retired key or a foreign vault come before the capture, while
// the rows and wraps here are still as they were.
QCoro::Task<int> SyncService::_restore(std::shared_ptr<CloudStorageProvider> store, QString password,
                                       bool replaceLocalVault, bool lockedMasterPasswordRestore) {
  // Master passwords are stored and compared trimmed on every path.
  password = password.trimmed();
  // The way back from a lost database file: the restored items go into a new one, once the file has proven it
  // belongs here.
  std::shared_ptr<const void> newDatabase;
  // The last copy once the steps that shared it are done, whichever way the restore ends.
  const auto wiped = qScopeGuard([&] { wipe(password); });
  if (!store->isSignedIn()) throw std::runtime_error(kNotConnected.toStdString());
  log::print(QStringLiteral("Restore: starting"));
  // Both flags are reset before the download, so a restore that fails from here on does not show
  // the outcome of an earlier one.
  lastRestoreFollowedKeyRenewal = false;
  lastRestoreUsedUnverifiedKey = false;
  bool chosenUnverified = false;
  auto authorizing = store->ensureAuthorized();
  co_await std::move(authorizing);
  auto downloading = store->downloadBackup();
  const std::optional<QString> downloaded = co_await std::move(downloading);
  if (!downloaded || downloaded->isEmpty()) throw NoCloudBackupException();
  const QString text = *downloaded;

  // Only an open vault has a key to compare the file with. A locked one goes straight to the wraps
  // in the file.
  if (CryptoService::isUnlocked()) {
    auto reading = readRemote(text);
    const RemoteVaultRead read = co_await std::move(reading);
    if (read.state == RemoteKeyState::olderGenerationUnreadable) throw StaleBackupGenerationException(false);
    // The file's key is older but its items can still be read, so an ordinary sync merges them and
    // the current key stays. Installing the file's wraps would take the vault back a generation.
    if (read.state == RemoteKeyState::olderGeneration) {
      log::print(QStringLiteral("Restore: older generation, merged into the current key"));
      auto syncing = _syncOrFail(store);
      const int merged = co_await std::move(syncing);
      co_return merged;
    }
    if (read.state == RemoteKeyState::newerGeneration) {
      std::exception_ptr adoptionFailure;
      try {
        // The password is copied because the unverified case below goes on to use it. The last
        // argument makes a skipped sync after the adoption an error instead of a count of 0.
        auto adopting = adoptVaultKeyRotation(store, text, password, true);
        const int adopted = co_await std::move(adopting);
        lastRestoreFollowedKeyRenewal = true;
        co_return adopted;
      } catch (const DekAdoptionException& e) {
        // Only an unverified renewal may fall through, and only if the caller chose to replace the
        // local vault. A tampered file, for example, ends the restore even then.
        if (e.reason() != DekAdoptionFailure::unverified || !replaceLocalVault) throw;
        adoptionFailure = std::current_exception();
      }
      log::print(QStringLiteral("Restore: key renewal not verified, installing the cloud vault as chosen"));
      // Always true when this line is reached, since the try block either returns, throws or
      // leaves the caught exception here.
      chosenUnverified = adoptionFailure != nullptr;
    }
  }

  // No automatic run may merge with the rows while their key changes under it.
  auto holding = scope_.read(autoSyncServiceProvider).holdRuns();
  AutoSyncService::ReleaseHold release = co_await std::move(holding);
  // Keeps automatic runs held until the frame ends, on success and on every exception. It is taken
  // after the branches above, which start a sync of their own.
  Released hold{std::move(release)};
  // Stays empty unless the file brings a full set of wraps. An empty set also tells
  // _rewriteCaptured that there is nothing to do.
  CapturedItems captured;

  bool installed = false;
  std::optional<QString> data;
  if (text.startsWith(kPrefix)) {
    const Json outer = decodedEnvelope(text);
    const std::optional<QString> masterSalt = textMember(outer, "master_salt");
    const std::optional<QString> masterWrap = textMember(outer, "wrapped_dek_master");
    const std::optional<QString> recoverySalt = textMember(outer, "recovery_salt");
    const std::optional<QString> recoveryWrap = textMember(outer, "wrapped_dek_recovery");
    const std::optional<QString> token = textMember(outer, "verification_token");
    data = textMember(outer, "data");
    const std::optional<VaultKeyIdentity> identity = _outerIdentity(outer);
    // All five members are needed to install the wraps. If one is missing, no key is installed and
    // the data is later opened with the key this vault already has.
    if (masterSalt && masterWrap && recoverySalt && recoveryWrap && token) {
      auto unwrapping = CryptoService::unwrapExternalMasterDek(*masterSalt, password, *token, *masterWrap);
      std::optional<SecureBytes> dek = co_await std::move(unwrapping);
      if (!dek) throw WrongBackupPasswordException();
      // The call takes the key bytes over, so it gets a clone. The key itself is still needed for
      // the retirement check and for decrypting the data.
      auto relating = CryptoService::localVaultRelation(dek->clone());
      const LocalVaultRelation relation = co_await std::move(relating);
      // The vault's own current key needs no check. Any other key is looked up among the retired
      // ones, because installing one of those would bring back a key that was already replaced.
      if (relation != LocalVaultRelation::same) {
        auto checking = CryptoService::isRetiredVaultKey(dek->clone());
        const bool retired = co_await std::move(checking);
        if (retired) throw StaleBackupGenerationException(true);
      }
      // The caller chose to install a cloud vault whose renewal could not be verified, but the
      // password opened the key already in use here. There is no other vault to install, so the
      // unverified failure is reported after all.
      if (chosenUnverified && relation == LocalVaultRelation::same) {
        throw DekAdoptionException(DekAdoptionFailure::unverified);
      }
      if (data && !data->isEmpty()) {
        auto opening = CryptoService::decryptWithKey(*data, *dek);
        QString plain = co_await std::move(opening);
        // The parsed items are dropped on purpose; this is a trial run. Data that does not open or
        // parse fails here, before the local wraps are replaced, and _applyFile reads the items
        // again later.
        _parseBackupItems(plain, identity, true);
        wipe(plain);
      }
      // The opened key has done its work. The install below starts again from the password and the
      // wraps.
      dek.reset();
      // Asked only after the file has proven readable, so the caller offers a replacement only for
      // a file that can really be restored.
      if (relation == LocalVaultRelation::different && !replaceLocalVault) throw ForeignVaultRestoreException();
      // Must come before the install. Rows sealed under another key cannot be opened once the
      // file's key has taken its place, and from then on their text exists only in this capture.
      auto taking = _takeLocalSide(newDatabase);
      captured = co_await std::move(taking);
      // The wraps are about to be overwritten although the key is the same, so the old set is
      // archived first.
      if (lockedMasterPasswordRestore && relation == LocalVaultRelation::same) {
        auto archiving = CryptoService::archiveLocalVaultKeys(QStringLiteral("locked_cloud_restore"));
        co_await std::move(archiving);
      }
      ExternalWrapsCheck check{identity, textMember(outer, "key_wraps_mac")};
      auto installing = CryptoService::restoreFromExternalMasterMetadata(*masterSalt, password, *recoverySalt, *token,
                                                                         *masterWrap, *recoveryWrap, check);
      const bool ok = co_await std::move(installing);
      if (!ok) throw RestoreKeyInstallException();
      // Set only after the wraps are in place. From here on a failure must seal the captured rows
      // again, and this flag tells _applyFile so.
      installed = true;
      auto settling = _afterInstall(identity, relation, outer.value("dek_proofs", Json()), captured);
      co_await std::move(settling);
    }
  }
  // A locked restore relies on the file bringing its own wraps. Without them it stops here and
  // does not try the password on the local vault.
  if (lockedMasterPasswordRestore && !installed) throw BackupWithoutMasterMetadataException();
  // Reached with an empty value by text without the envelope prefix, and by an envelope that has
  // no data member.
  if (!data || data->isEmpty()) {
    data = _extractEncryptedData(text);
    if (!data || data->isEmpty()) throw FormatException(QStringLiteral("Invalid backup format"));
    // Nothing was installed and the vault is still locked, so the password is now tried as this
    // device's own master password.
    if (!CryptoService::isUnlocked()) {
      auto unlocking = CryptoService::unlockWithPassword(password);
      const bool unlocked = co_await std::move(unlocking);
      if (!unlocked) throw WrongBackupPasswordException();
    }
  }

  auto applying = _applyFile(*data, captured, installed, true);
  const int applied = co_await std::move(applying);
  log::print(QStringLiteral("Restore: applied %1 items locally").arg(applied));
  // Set last, so a merge that fails leaves the flag false.
  lastRestoreUsedUnverifiedKey = chosenUnverified;
  co_return applied;
}

// Wraps _restoreWithRecoveryKey the way restore wraps _restore: only a failure that asks for a new
// sign-in is recorded, and each exception is passed on.
QCoro::Task<int> SyncService::restoreWithRecoveryKey(std::shared_ptr<CloudStorageProvider> store, QString newPassword,
                                                     QString recoveryKey, bool replaceLocalVault) {
  try {
    auto restoring = _restoreWithRecoveryKey(store, std::move(newPassword), std::move(recoveryKey), replaceLocalVault);
    const int applied = co_await std::move(restoring);
    co_return applied;
  } catch (...) {
    const QString code = syncFailureCode(std::current_exception());
    if (needsSignInAgain(code)) _recordFailure(*store, code);
    throw;
  }
}

// Differs from _restore in three ways: wrong keys count towards the unlock brake, the install sets
// a new master password, and a successful restore ends with an upload. Generations are not
// compared up front; a retired key is still refused.
QCoro::Task<int> SyncService::_restoreWithRecoveryKey(std::shared_ptr<CloudStorageProvider> store,
                                                      QString newPassword, QString recoveryKey,
                                                      bool replaceLocalVault) {
  newPassword = newPassword.trimmed();
  recoveryKey = recoveryKey.trimmed();
  std::shared_ptr<const void> newDatabase;
  if (!store->isSignedIn()) throw std::runtime_error(kNotConnected.toStdString());
  VaultBrake& brake = scope_.read(vaultBrakeProvider);
  auto asking = brake.remainingSeconds();
  const int wait = co_await std::move(asking);
  // Asked before the download, so a throttled attempt costs no network traffic. With 30 seconds
  // left it throws with 30; with 0 it goes on.
  if (wait >= 1) throw UnlockThrottledException(wait);
  log::print(QStringLiteral("RestoreWithRecoveryKey: starting"));
  auto authorizing = store->ensureAuthorized();
  co_await std::move(authorizing);
  auto downloading = store->downloadBackup();
  const std::optional<QString> downloaded = co_await std::move(downloading);
  if (!downloaded || downloaded->isEmpty()) throw NoCloudBackupException();
  const QString text = *downloaded;

  auto holding = scope_.read(autoSyncServiceProvider).holdRuns();
  AutoSyncService::ReleaseHold release = co_await std::move(holding);
  Released hold{std::move(release)};
  CapturedItems captured;

  bool installed = false;
  std::optional<QString> data;
  if (text.startsWith(kPrefix)) {
    const Json outer = decodedEnvelope(text);
    const std::optional<QString> recoverySalt = textMember(outer, "recovery_salt");
    const std::optional<QString> recoveryWrap = textMember(outer, "wrapped_dek_recovery");
    const std::optional<QString> token = textMember(outer, "verification_token");
    data = textMember(outer, "data");
    const std::optional<VaultKeyIdentity> identity = _outerIdentity(outer);
    // The master wrap is not needed, since the install receives the new password together with the
    // recovery key.
    if (recoverySalt && recoveryWrap && token) {
      // Checked before the key is tried, so a file without data does not count as a wrong recovery
      // key.
      if (!data || data->isEmpty()) throw FormatException(QStringLiteral("Invalid backup format"));
      auto unwrapping = CryptoService::unwrapExternalRecoveryDek(recoveryKey, *recoverySalt, *token, *recoveryWrap);
      std::optional<CryptoService::ExternalRecoveryDek> opened = co_await std::move(unwrapping);
      if (!opened) {
        // Recorded before the throw, so the next attempt already meets the longer count.
        // Exceptions from the unwrapping itself do not get here and are not counted.
        auto recording = brake.recordFailure();
        co_await std::move(recording);
        throw InvalidRecoveryKeyException();
      }
      auto relating = CryptoService::localVaultRelation(opened->dek.clone());
      const LocalVaultRelation relation = co_await std::move(relating);
      if (relation != LocalVaultRelation::same) {
        auto checking = CryptoService::isRetiredVaultKey(opened->dek.clone());
        const bool retired = co_await std::move(checking);
        if (retired) throw StaleBackupGenerationException(true);
      }
      auto openingData = CryptoService::decryptWithKey(*data, opened->dek);
      QString plain = co_await std::move(openingData);
      // Same trial as in _restore: the data must open and parse before any local row is captured
      // or any wrap replaced.
      _parseBackupItems(plain, identity, true);
      wipe(plain);
      opened.reset();
      if (relation == LocalVaultRelation::different && !replaceLocalVault) throw ForeignVaultRestoreException();
      auto taking = _takeLocalSide(newDatabase);
      captured = co_await std::move(taking);
      auto installing = CryptoService::restoreFromExternalRecoveryMetadata(newPassword, recoveryKey, *recoverySalt,
                                                                           *token, *recoveryWrap);
      const bool ok = co_await std::move(installing);
      if (!ok) throw RestoreKeyInstallException();
      installed = true;
      // Opening another vault's file proves nothing about this vault's recovery key, so the
      // failures counted so far stay in that case.
      if (relation != LocalVaultRelation::different) {
        auto clearing = brake.recordSuccess();
        co_await std::move(clearing);
      }
      auto settling = _afterInstall(identity, relation, outer.value("dek_proofs", Json()), captured);
      co_await std::move(settling);
    }
  } else {
    // Text without the envelope prefix carries no wraps. The recovery key is tested against the
    // vault on this device, and nothing is captured because its key does not change.
    data = _extractEncryptedData(text);
    auto resetting = CryptoService::resetMasterPasswordWithRecoveryKey(recoveryKey, newPassword);
    const bool reset = co_await std::move(resetting);
    // A reset that did not happen is a key that did not open the vault, locked or not: never a success with the
    // old password left in place.
    if (!reset) {
      auto recording = brake.recordFailure();
      co_await std::move(recording);
      throw InvalidRecoveryKeyException();
    }
    auto clearing = brake.recordSuccess();
    co_await std::move(clearing);
  }
  if (!data || data->isEmpty()) throw FormatException(QStringLiteral("Invalid backup format"));

  // The last argument is false: the reworded message would send the user to the recovery key,
  // which is already being used here.
  auto applying = _applyFile(*data, captured, installed, false);
  const int applied = co_await std::move(applying);
  // Given back before the upload, so automatic runs are not held for its duration. Clearing the
  // member keeps the destructor from releasing a second time.
  hold.release();
  hold.release = nullptr;
  try {
    auto uploading = backup(store);
    co_await std::move(uploading);
  } catch (...) {
    // The items are already merged here, so a failed upload is only logged and the restore still
    // returns its count.
    log::print(QStringLiteral("SyncService: Post-restore backup sync notice: ") + currentErrorTypeName());
  }
  log::print(QStringLiteral("RestoreWithRecoveryKey: applied %1 items locally").arg(applied));
  co_return applied;
}

// Brings the records around the key in line with the wraps just installed. The new key is already
// in force, so if a step fails the captured rows are sealed under it before the error is passed
// on.
QCoro::Task<> SyncService::_afterInstall(std::optional<VaultKeyIdentity> identity, LocalVaultRelation relation,
                                         Json proofs, CapturedItems captured) {
  std::exception_ptr failure;
  try {
    auto refreshing = scope_.read(recoveryKeyReplacementProvider).refresh();
    co_await std::move(refreshing);
    auto adopting = _adoptFileIdentity(identity);
    co_await std::move(adopting);
    // With the same key there is no replaced vault, and the database markers and proofs stay as
    // they are.
    if (relation != LocalVaultRelation::same) {
      auto settling = _settleReplacedVault(identity, std::move(proofs));
      co_await std::move(settling);
    }
  } catch (...) {
    // Kept for later because C++ does not allow co_await inside a catch handler, and the rewriting
    // has to be awaited.
    failure = std::current_exception();
  }
  if (failure) {
    auto rewriting = _rewriteCaptured(std::move(captured));
    co_await std::move(rewriting);
    std::rethrow_exception(failure);
  }
}

// Opens the file's data with the key now in use and merges the items. The error is held back until
// the captured rows have been sealed again, which is needed only if a key was installed.
QCoro::Task<int> SyncService::_applyFile(QString data, CapturedItems captured, bool installed, bool reword) {
  std::shared_ptr<const void> newDatabase;
  std::exception_ptr failure;
  int applied = 0;
  try {
    QList<VaultItem> items;
    try {
      auto opening = _decryptBackupData(std::move(data));
      items = co_await std::move(opening);
    } catch (const AuthenticationFailed&) {
      // Only a failed authentication is reworded, and only for the password path. Other errors,
      // such as a format failure, keep their own type.
      if (!reword) throw;
      throw std::runtime_error(
          "Cannot decrypt backup. If this backup is from a previous installation, please use Restore with "
          "Recovery Key.");
    }
    // The data opened with this vault's key: its items may now go into a new database in place of a lost one.
    newDatabase = _db().permitNewDatabase();
    // An optional hook between opening the data and merging it. It also runs when no key was
    // installed, and an exception from it takes the same failure path as the merge.
    if (_afterKeyInstall) _afterKeyInstall();
    // Passed as a copy because the failure path below still needs the capture. The payloads are
    // shared pointers, so the secret text is not duplicated.
    auto merging = _mergeRestoredItems(std::move(items), captured);
    applied = co_await std::move(merging);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (installed) {
      auto rewriting = _rewriteCaptured(std::move(captured));
      co_await std::move(rewriting);
    }
    std::rethrow_exception(failure);
  }
  co_return applied;
}

// Hands the permit for a new database to the caller's frame, where it outlasts this coroutine.
// Callers come here only after the file's data has opened, since the read that follows may find
// the database file gone.
QCoro::Task<SyncService::CapturedItems> SyncService::_takeLocalSide(std::shared_ptr<const void>& newDatabase) {
  newDatabase = _db().permitNewDatabase();
  auto capturing = _captureLocalItems();
  CapturedItems captured = co_await std::move(capturing);
  co_return captured;
}

QCoro::Task<SyncService::CapturedItems> SyncService::_captureLocalItems() {
  CapturedItems captured;
  // The rows of a locked vault cannot be opened, so there is nothing to capture.
  if (!CryptoService::isUnlocked()) co_return captured;
  auto reading = _db().getAllVaultItemsWithPayloads(true);
  VaultItemsWithPayloads all = co_await std::move(reading);
  captured.reserve(all.items.size());
  for (VaultItem& item : all.items) {
    auto payload = all.payloads.find(item.id);
    // A row that came without an opened payload is left out, so neither the merge nor a rewrite
    // has text for it.
    if (payload == all.payloads.end()) continue;
    QByteArray text = dumpJson(*payload);
    *payload = Json();
    // Moves the text into one locked-away buffer that all copies of the capture share; the JSON
    // entry and the string it came from are cleared.
    auto bytes = std::make_shared<const SecureBytes>(text);
    wipe(text);
    // Copied first, because the next line moves the item and its id along with it.
    const QString id = item.id;
    captured.insert(id, _LocalItem{std::move(item), std::move(bytes)});
  }
  co_return captured;
}

// Merges file and local rows, seals the kept local ones under the installed key and writes
// everything in one call. Returns how many live file rows were applied, leaving out those the
// write reports as changed.
QCoro::Task<int> SyncService::_mergeRestoredItems(QList<VaultItem> fileItems, CapturedItems captured) {
  // Rows this device holds that already open with the installed key (a copy synced earlier) join the local side.
  auto reading = _db().getAllVaultItemsWithPayloads(true);
  VaultItemsWithPayloads stored = co_await std::move(reading);
  QHash<QString, QString> storedCipher;
  for (VaultItem& item : stored.items) {
    storedCipher.insert(item.id, item.encryptedPayload);
    // The version captured before the install wins, since its stored text is what the write below
    // names as expected.
    if (captured.contains(item.id)) continue;
    auto payload = stored.payloads.find(item.id);
    if (payload == stored.payloads.end()) continue;
    QByteArray text = dumpJson(*payload);
    auto bytes = std::make_shared<const SecureBytes>(text);
    wipe(text);
    const QString id = item.id;
    captured.insert(id, _LocalItem{std::move(item), std::move(bytes)});
  }
  // Drops the remaining opened payloads before the merge; what is needed now sits in the capture.
  stored = VaultItemsWithPayloads{};

  QList<VaultItem> localRows;
  localRows.reserve(captured.size());
  for (const _LocalItem& local : std::as_const(captured)) localRows.push_back(local.row);
  const VaultMergeResult merged = mergeVaultItems(localRows, fileItems, true);
  const QSet<QString> taken(merged.fromIncoming.cbegin(), merged.fromIncoming.cend());

  QList<MergedWrite> writes;
  QStringList applied;
  for (const QString& id : merged.order) {
    const VaultItem& row = merged.items.value(id);
    const auto local = captured.constFind(id);
    const bool held = local != captured.cend();
    // The sealed text the row had when it was read, passed along with the write. It stays empty
    // for a row this device does not hold.
    std::optional<QString> expected;
    if (held) expected = local->row.encryptedPayload;
    if (!taken.contains(id)) {
      if (held && row.encryptedPayload == local->row.encryptedPayload) {
        // The local side is kept: its text sealed again under the installed key.
        QString plain = utf8Text(*local->payload);
        auto sealing = CryptoService::encrypt(plain);
        VaultItem resealed = row;
        resealed.encryptedPayload = co_await std::move(sealing);
        wipe(plain);
        writes.push_back(MergedWrite{std::move(resealed), expected});
      } else {
        // The merge produced something other than the local text, so there is no captured plain
        // text that fits it and the row is written as the merge left it.
        writes.push_back(MergedWrite{row, expected});
      }
      continue;
    }
    // A deletion mark for a row this device does not have would delete nothing, so it is not
    // stored. Trashed rows and tag records are exempt and are written even then.
    if (row.deleted && !row.trashedAt && !held && !VaultTags::isRecordId(id)) continue;
    writes.push_back(MergedWrite{row, expected});
    // Deletions are written but not counted as restored items.
    if (!row.deleted) applied << id;
  }
  auto writing = _db().applyMergedItems(std::move(writes));
  const MergedWriteResult result = co_await std::move(writing);
  lastRestoreSetAsideCount = result.setAside;
  const QSet<QString> changed(result.changedIds.cbegin(), result.changedIds.cend());
  int count = 0;
  for (const QString& id : std::as_const(applied)) {
    // With five file rows applied and one of them reported as changed, the result is 4.
    if (!changed.contains(id)) ++count;
  }
  co_return count;
}

// The fallback after a failed restore: seals the captured rows under the key now installed,
// without any item from the file. Its own errors are only logged, so the callers can still rethrow
// the failure that brought them here.
QCoro::Task<> SyncService::_rewriteCaptured(CapturedItems captured) {
  if (captured.isEmpty() || !CryptoService::isUnlocked()) co_return;
  try {
    QList<MergedWrite> writes;
    writes.reserve(captured.size());
    for (const _LocalItem& local : std::as_const(captured)) {
      QString plain = utf8Text(*local.payload);
      auto sealing = CryptoService::encrypt(plain);
      VaultItem resealed = local.row;
      resealed.encryptedPayload = co_await std::move(sealing);
      wipe(plain);
      // Names the text from the capture as the expected one, as the merge does.
      writes.push_back(MergedWrite{std::move(resealed), local.row.encryptedPayload});
    }
    auto writing = _db().applyMergedItems(std::move(writes));
    const MergedWriteResult result = co_await std::move(writing);
    log::print(QStringLiteral("Restore: %1 local items sealed again after the failure").arg(result.written));
  } catch (...) {
    log::print(QStringLiteral("Restore: local items not sealed again (") + currentErrorTypeName() + u')');
  }
}

// Used for the actual restore, after the install, so it works with the key in use and is given no
// identity to go with the items. Only lengths are logged, not content.
QCoro::Task<QList<VaultItem>> SyncService::_decryptBackupData(QString data) {
  log::print(QStringLiteral("SyncService: Decrypting backup data, length: %1").arg(data.size()));
  auto opening = CryptoService::decryptLarge(std::move(data));
  QString plain = co_await std::move(opening);
  log::print(QStringLiteral("SyncService: Decrypted JSON length: %1").arg(plain.size()));
  QList<VaultItem> items = _parseBackupItems(plain, std::nullopt, false);
  wipe(plain);
  co_return items;
}

// Takes over the identity named in the file. A file without one leaves the current identity alone,
// and a new one is assigned only if the vault has none.
QCoro::Task<> SyncService::_adoptFileIdentity(std::optional<VaultKeyIdentity> identity) {
  try {
    if (identity) {
      auto adopting = CryptoService::adoptVaultIdentity(*identity);
      co_await std::move(adopting);
      co_return;
    }
    auto reading = CryptoService::currentVaultIdentity();
    const std::optional<VaultKeyIdentity> current = co_await std::move(reading);
    if (!current) {
      auto assigning = CryptoService::assignNewVaultIdentity();
      co_await std::move(assigning);
    }
  } catch (const StateError& e) {
    log::print(QStringLiteral("Restore: identity of the file not taken over (") + e.message() + u')');
  }
}

// Clears what still refers to the replaced key. The first two steps are tidying and only log their
// errors; a failure to keep the proofs is passed on to _afterInstall.
QCoro::Task<> SyncService::_settleReplacedVault(std::optional<VaultKeyIdentity> identity, Json proofs) {
  try {
    auto clearing = _db().clearDekMarkers();
    co_await std::move(clearing);
  } catch (...) {
    log::print(QStringLiteral("Restore: database key markers not cleared (") + currentErrorTypeName() + u')');
  }
  try {
    auto purging = CryptoService::purgeExpiredPreviousDek();
    co_await std::move(purging);
  } catch (...) {
    log::print(QStringLiteral("Restore: previous key not checked (") + currentErrorTypeName() + u')');
  }
  auto keeping = CryptoService::keepFileDekProofs(std::move(identity), std::move(proofs));
  co_await std::move(keeping);
}

// Describes the cloud file without changing anything here. No file gives an empty result, text of
// an unknown format gives -1, and the two trailing flags mark another vault and a newer key
// generation.
QCoro::Task<std::optional<VaultSnapshot>> SyncService::getRemoteSnapshot(std::shared_ptr<CloudStorageProvider> store) {
  if (!store->isSignedIn()) throw std::runtime_error(kNotConnected.toStdString());
  auto authorizing = store->ensureAuthorized();
  co_await std::move(authorizing);
  auto downloading = store->downloadBackup();
  const std::optional<QString> text = co_await std::move(downloading);
  if (!text || text->isEmpty()) co_return std::nullopt;
  if (!text->startsWith(kPrefix) && !text->startsWith(sync_file::kDataPrefix)) {
    co_return VaultSnapshot{-1, std::nullopt, false, false};
  }
  const VaultSnapshot otherVault{1, std::nullopt, true, false};
  // A locked vault cannot tell whose file it is, so the answer is the same as for a foreign one.
  if (!CryptoService::isUnlocked()) co_return otherVault;
  auto reading = readRemote(*text);
  const RemoteVaultRead read = co_await std::move(reading);
  switch (read.state) {
    case RemoteKeyState::none: co_return std::nullopt;
    case RemoteKeyState::current:
    case RemoteKeyState::olderGeneration: {
      VaultSnapshot snapshot;
      for (const VaultItem& item : read.items.value_or(QList<VaultItem>{})) {
        if (item.deleted) continue;
        ++snapshot.itemCount;
        // The first item starts the maximum with its own time. Times 10, 30 and 20 give 10, then
        // 30, then 30.
        snapshot.latestUpdatedAt = std::max(snapshot.latestUpdatedAt.value_or(item.updatedAt), item.updatedAt);
      }
      co_return snapshot;
    }
    case RemoteKeyState::newerGeneration: co_return VaultSnapshot{1, std::nullopt, false, true};
    case RemoteKeyState::foreign: co_return otherVault;
    case RemoteKeyState::olderGenerationUnreadable: throw StaleBackupGenerationException(false);
    case RemoteKeyState::tampered: throw TamperedBackupException();
    case RemoteKeyState::unsupportedVersion: throw UnsupportedSyncFileVersionException(-1);
  }
  co_return std::nullopt;
}

// Changes only the master password; no row is rewritten here. It is trimmed as in the restores,
// otherwise a trailing space would produce a password that those paths could not match.
QCoro::Task<> SyncService::reEncryptWithPassword(QString password) {
  log::print(QStringLiteral("SyncService: Re-encrypting vault with local password"));
  auto changing = CryptoService::changeMasterPassword(password.trimmed());
  co_await std::move(changing);
  log::print(QStringLiteral("SyncService: Master password updated successfully"));
}

}  // namespace kv
