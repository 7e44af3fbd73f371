#pragma once

// The sync engine: the sync file's writer and reader (classified against the local vault key), one sync run with
// a cloud store (download with its version, two-way merge with the rows, compare-and-set writes, conditional
// upload merged again after a conflict), the cloud backup, the remote-state refresh, and the vault envelope the
// browser bridge exchanges. One instance per process, used on the UI thread; the reading, writing and planning
// of the whole item list run on workers.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/state/cloud_provider.h"
#include "app/models/vault_item.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/key_lifecycle_types.h"
#include "app/services/rotation_cloud_binding.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_file_reader.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class CloudStorageProvider;
class TimerFactory;
struct TwoWaySyncPlan;

enum class RemoteKeyState {
  none,
  current,
  newerGeneration,
  olderGeneration,
  olderGenerationUnreadable,
  foreign,
  tampered,
  unsupportedVersion
};
QString remoteKeyStateName(RemoteKeyState state);

struct RemoteVaultRead {
  RemoteKeyState state = RemoteKeyState::none;
  std::optional<QList<VaultItem>> items;
  std::optional<VaultKeyIdentity> identity;
  QList<Json> preserved;
  // The inner version found, for unsupportedVersion (-1 when it is not an integer).
  std::optional<qint64> version;
};

class RemoteKeyStateNotifier : public StateNotifier<std::optional<RemoteKeyState>> {
 public:
  RemoteKeyStateNotifier() : StateNotifier(std::nullopt) {}
  void publish(std::optional<RemoteKeyState> state) { setState(state); }
};
extern const Provider<RemoteKeyStateNotifier> remoteKeyStateProvider;

// A summary of the sync file before a restore.
struct VaultSnapshot {
  // Live items in the file; -1 for a legacy form that cannot be read.
  int itemCount = 0;
  std::optional<std::int64_t> latestUpdatedAt;
  // The file cannot be shown as this vault's (another vault, or the vault is locked): a restore must be confirmed.
  bool foreignVault = false;
  bool newerKeyGeneration = false;
};

struct ExternalMergeResult {
  int appliedLocally = 0;
  QString mergedEnvelope;
};

class SyncService {
 public:
  explicit SyncService(ProviderScope& scope);

  static inline const QString kPrefix = sync_file::kPrefix;
  static constexpr int kMaxUploadAttempts = 3;

  // --- The file ---
  QCoro::Task<RemoteVaultRead> readRemote(std::optional<QString> text);
  QCoro::Task<QString> _encryptVaultItems(QList<VaultItem> items, QList<Json> preserved = {});
  static QString _envelope(const QString& data, const std::optional<VaultKeyIdentity>& identity, const Json& proofs,
                           const QList<std::pair<QString, QString>>& metadata);
  static QList<Json> _preservedFor(const RemoteVaultRead& read, const QList<VaultItem>& merged);
  static std::optional<Json> _envelopeMeta(const std::optional<QString>& text);
  static std::optional<VaultKeyIdentity> _outerIdentity(const Json& outer);
  static void _checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer);
  static std::optional<QString> _extractEncryptedData(const QString& text);
  using CurrentKeyRead = sync_file::InnerRead;
  QCoro::Task<std::optional<CurrentKeyRead>> _readWithCurrentKey(QString text,
                                                                 std::optional<VaultKeyIdentity> outer);
  QCoro::Task<std::optional<QList<VaultItem>>> _tryDecryptOlderGeneration(Json outer, VaultKeyIdentity identity);
  static QList<VaultItem> _parseBackupItems(const QString& plain, const std::optional<VaultKeyIdentity>& outer,
                                            bool checkIdentity = false);

  // --- Runs ---
  QCoro::Task<std::optional<int>> autoSync(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<int> backup(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<std::optional<RemoteKeyState>> refreshRemoteState(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<QString> exportCurrentVaultEnvelope();
  QCoro::Task<ExternalMergeResult> mergeExternalVaultEnvelope(QString envelope);
  static QList<MergedWrite> mergedWrites(const QList<VaultItem>& planned, const QList<VaultItem>& writes);

  // --- Key renewal across stores ---
  // The longest wait for the store's answer on the key id of its sync file.
  static constexpr qint64 cloudDekIdTimeout = 20'000;
  // Settles a pending renewal with the store it belongs to; concurrent callers share one attempt.
  QCoro::Task<DekRotationResume> resumePendingRotation(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<RotationUploadTarget> pendingRotationUploadTarget();
  // Follows a renewal made on another device with the vault's master password or recovery key; answers the rows
  // written by the sync run that follows.
  // `failWhenSkipped`: a sync run that does not run fails with SyncRunSkippedException instead of counting 0.
  QCoro::Task<int> adoptVaultKeyRotation(std::shared_ptr<CloudStorageProvider> store, QString text, QString secret,
                                         bool failWhenSkipped = false);
  // Stops a renewal the cloud never confirmed.
  QCoro::Task<DekRotationResume> dropPendingRotation();
  QCoro::Task<bool> isVaultKeyRotationDue();
  QCoro::Task<std::optional<CloudProviderChangeRefusal>> cloudProviderChangeRefusal(std::optional<CloudProvider> inUse);
  bool resumeRunning() const { return runningResume_ != nullptr; }

  // --- Restore ---
  // Brings the vault of the store's sync file onto this device with that vault's master password and answers the
  // live items applied. `replaceLocalVault` lets it replace a vault of another identity (and install a cloud key
  // whose renewal is unverified); `lockedMasterPasswordRestore` marks a restore while the vault is locked.
  QCoro::Task<int> restore(std::shared_ptr<CloudStorageProvider> store, QString password, bool replaceLocalVault,
                           bool lockedMasterPasswordRestore = false);
  QCoro::Task<int> archiveLocalVaultAndUseCloud(std::shared_ptr<CloudStorageProvider> store, QString password);
  QCoro::Task<int> restoreWithRecoveryKey(std::shared_ptr<CloudStorageProvider> store, QString newPassword,
                                          QString recoveryKey, bool replaceLocalVault);
  // None when the store holds no sync file.
  QCoro::Task<std::optional<VaultSnapshot>> getRemoteSnapshot(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<> reEncryptWithPassword(QString password);
  bool lastRestoreUsedUnverifiedKey = false;
  bool lastRestoreFollowedKeyRenewal = false;
  int lastRestoreSetAsideCount = 0;
  // Runs after a restore installed the file's keys and before its rows are written; a throw stands for a failed
  // write. For tests only.
  std::function<void()> _afterKeyInstall;

  // Set while a renewed key is installed or a pending renewal dropped; a merge in progress gives up.
  bool keySwitching = false;
  int adoptionCount = 0;

  // The answer of one merge step: rows written (none: gave up) and the text to upload (none: nothing).
  struct StepAnswer {
    std::optional<int> result;
    std::optional<QString> upload;
    // The vault key was switched while the step ran: it runs again under the new key.
    bool keySwitched = false;
  };
  using MergeStep = std::function<QCoro::Task<StepAnswer>(std::optional<QString> content,
                                                          std::optional<std::int64_t> remoteTime)>;
  QCoro::Task<std::optional<int>> _mergeAndUpload(std::shared_ptr<CloudStorageProvider> store, MergeStep step);

  // Called on the worker thread at the start of each sync worker ("read", "plan", "seal") with that worker's
  // copy of the data key (none for "plan"). For tests only.
  std::function<void(const char* step, std::weak_ptr<const SecureBytes> key)> _onWorker;

 private:
  // A stored row captured before a restore changes the key, with its opened payload kept in a wiped buffer.
  struct _LocalItem {
    VaultItem row;
    std::shared_ptr<const SecureBytes> payload;
  };
  using CapturedItems = QHash<QString, _LocalItem>;
  QCoro::Task<int> _restore(std::shared_ptr<CloudStorageProvider> store, QString password, bool replaceLocalVault,
                            bool lockedMasterPasswordRestore);
  QCoro::Task<int> _restoreWithRecoveryKey(std::shared_ptr<CloudStorageProvider> store, QString newPassword,
                                           QString recoveryKey, bool replaceLocalVault);
  QCoro::Task<CapturedItems> _captureLocalItems();
  // Once the file has proven it belongs here (its password or key opens it, and the vault is this one or the user
  // chose to replace it): a lost database file may be made anew for its items (`newDatabase` holds the permit),
  // and the rows stored here are captured before any key changes. Never earlier: a read of a lost file under the
  // permit would leave an empty database in its place.
  QCoro::Task<CapturedItems> _takeLocalSide(std::shared_ptr<const void>& newDatabase);
  QCoro::Task<int> _mergeRestoredItems(QList<VaultItem> fileItems, CapturedItems captured);
  // After a failure once the file's key is installed: every captured row sealed again under that key, so none
  // is left under the key that is gone.
  QCoro::Task<> _rewriteCaptured(CapturedItems captured);
  // Once the file's wraps are installed: the recovery-key state, the file's identity and, for another vault, its
  // settling; a failure seals the captured rows again before it passes on.
  QCoro::Task<> _afterInstall(std::optional<VaultKeyIdentity> identity, LocalVaultRelation relation, Json proofs,
                              CapturedItems captured);
  // Opens the file's data with the installed key and merges it; `reword` gives a tag mismatch the text that points
  // to the recovery key.
  QCoro::Task<int> _applyFile(QString data, CapturedItems captured, bool installed, bool reword);
  QCoro::Task<QList<VaultItem>> _decryptBackupData(QString data);
  QCoro::Task<> _adoptFileIdentity(std::optional<VaultKeyIdentity> identity);
  QCoro::Task<> _settleReplacedVault(std::optional<VaultKeyIdentity> identity, Json proofs);
  // A sync run that must run: SyncRunSkippedException when it does not.
  QCoro::Task<int> _syncOrFail(std::shared_ptr<CloudStorageProvider> store);
  struct OpenedRead;
  struct Planned;
  QCoro::Task<std::optional<CurrentKeyRead>> _openWithCurrentKey(std::optional<QString> data, bool checkIdentity,
                                                                  std::optional<VaultKeyIdentity> outer);
  QCoro::Task<Planned> _plan(QList<VaultItem> rows, std::optional<QList<VaultItem>> remote,
                             std::optional<std::int64_t> now, std::optional<std::int64_t> trashNow,
                             QList<Json> skipped);
  // The lock count and the installed key when a step began.
  struct KeyMark {
    int locks = 0;
    quint64 keyGeneration = 0;
  };
  KeyMark _keyMark() const;
  // Whether the vault locked (or is locked) or its key was switched since `mark` was taken.
  bool _lockedSince(KeyMark mark) const;
  // Whether the vault is still unlocked but under another key than at `mark`.
  bool _keySwitchedSince(KeyMark mark) const;
  QCoro::Task<std::optional<int>> _autoSync(std::shared_ptr<CloudStorageProvider> store,
                                            std::shared_ptr<std::optional<QString>> skip);
  QCoro::Task<int> _backup(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<QList<VaultItem>> _withExpiredTrashPurged(QList<VaultItem> rows, std::int64_t trashClock);
  QCoro::Task<> _purgeExpired(QStringList ids, QList<VaultItem> rows);
  std::int64_t _trashClock(std::optional<std::int64_t> remoteTime) const;
  std::int64_t _now() const;
  void _recordSuccess(const CloudStorageProvider& store);
  void _recordFailure(const CloudStorageProvider& store, const QString& code);
  void _publishRemoteState(RemoteKeyState state);
  bool _accountUnconfirmed(const CloudStorageProvider& store) const;
  DatabaseService& _db();

  QCoro::Task<DekRotationResume> _resume(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<std::shared_ptr<CloudStorageProvider>> _uploadCloudOf(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<std::shared_ptr<CloudStorageProvider>> _rotationCloud(std::shared_ptr<CloudStorageProvider> store);
  static std::optional<DekRotationUploadTarget> _uploadSourceOf(const CloudStorageProvider& store);
  QCoro::Task<CryptoService::RemoteDekId> _cloudDekIdOutsideLock(std::shared_ptr<CloudStorageProvider> store);
  QCoro::Task<std::optional<QString>> _cloudDekId(std::shared_ptr<CloudStorageProvider> store,
                                                  std::optional<DekRotation> rotation);
  QCoro::Task<> _abandonRotation(DekRotation rotation, WriteMark mark);
  QCoro::Task<> _reencryptRows(DekRotation rotation, WriteMark mark);
  // The key id and generation recorded with the rows.
  struct RowsKey {
    std::optional<QString> keyId;
    std::optional<qint64> generation;
  };
  QCoro::Task<RowsKey> _rowsKey(WriteMark mark);
  // Runs `step` in the database's key-switch section with the key-switch flag set, cleared also on failure.
  QCoro::Task<> _underKeySwitch(std::function<QCoro::Task<>(WriteMark)> step);
  std::shared_ptr<TimerFactory> _timers();

  ProviderScope& scope_;
  struct RunningResume;
  std::shared_ptr<RunningResume> runningResume_;
  // Moved on by every lock: work that ran in a worker meanwhile is dropped.
  std::shared_ptr<std::atomic<int>> locks_ = std::make_shared<std::atomic<int>>(0);
};

extern const Provider<SyncService> syncServiceProvider;

}  // namespace kv
