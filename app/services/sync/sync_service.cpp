/*
 * Brings the local vault and a cloud backup together: a run downloads the backup, opens it, merges
 * it with the database rows and uploads a newly sealed envelope. The automatic run and the manual
 * backup each pass a step function to one shared loop, which does the download, the upload and the
 * repeats after a conflict or a key switch. Merging is done on a worker with its own copies, while
 * database access and status reports stay in the calling coroutine. A lock or key switch can fall
 * into any wait, so the automatic run marks the key state first and compares it again before it
 * writes or uploads. The export and the external merge use the same sealing without a cloud store.
 */
#include "app/services/sync/sync_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <openssl/crypto.h>

#include "app/services/sync/sync_failure_code.h"
#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/trash_service.h"
#include "app/services/vault_merge.h"
#include "platform/async/clock.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// The probe gets the key as a weak pointer, so it cannot keep the key alive. An empty
// std::function would throw when called, hence the test.
void callProbe(const std::function<void(const char*, std::weak_ptr<const SecureBytes>)>& probe, const char* step,
               const std::shared_ptr<const SecureBytes>& key) {
  if (probe) probe(step, key);
}

}  // namespace

// These names become part of failure codes such as "remote-tampered" as well as log lines, so
// renaming one changes recorded codes. A value outside the enum gives an empty string.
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

// The listener holds the counter weakly and does not capture the service, so a lock after the
// service is gone finds no counter and touches nothing.
SyncService::SyncService(ProviderScope& scope) : scope_(scope) {
  CryptoService::addLockListener([weak = std::weak_ptr<std::atomic<int>>(locks_)] {
    if (auto locks = weak.lock()) ++*locks;
  });
}

// A snapshot to take before the first wait of a step; the two checks below compare the present
// state with it.
SyncService::KeyMark SyncService::_keyMark() const { return KeyMark{locks_->load(), CryptoService::keyGeneration()}; }

// Being unlocked now is not enough: a vault locked and unlocked again during a wait has moved the
// counter, say from 3 to 4, and work begun before that must still be dropped.
bool SyncService::_lockedSince(KeyMark mark) const {
  return !CryptoService::isUnlocked() || locks_->load() != mark.locks ||
         CryptoService::keyGeneration() != mark.keyGeneration;
}

// True only for a key switch with no lock in between. If both happened, the lock wins and the step
// is not repeated.
bool SyncService::_keySwitchedSince(KeyMark mark) const {
  return CryptoService::isUnlocked() && locks_->load() == mark.locks &&
         CryptoService::keyGeneration() != mark.keyGeneration;
}

struct SyncService::Planned {
  // What the worker hands back: the plan, its local writes paired with the payloads they were
  // planned against, and the unreadable records to carry into the next envelope.
  TwoWaySyncPlan plan;
  QList<MergedWrite> writes;
  QList<Json> preserved;
  // The state error of _preservedFor, for the caller to act on where it used to be raised.
  std::exception_ptr shadowed;
};

// The lists come by value and move into the worker's lambda, so nothing the caller does during the
// wait can reach them.
QCoro::Task<SyncService::Planned> SyncService::_plan(QList<VaultItem> rows, std::optional<QList<VaultItem>> remote,
                                                     std::optional<std::int64_t> now,
                                                     std::optional<std::int64_t> trashNow, QList<Json> skipped) {
  auto planning = runInWorker([rows = std::move(rows), remote = std::move(remote), now, trashNow,
                               skipped = std::move(skipped), probe = _onWorker] {
    callProbe(probe, "plan", nullptr);
    Planned planned;
    planned.plan = planTwoWaySync(rows, remote, now, trashNow);
    planned.writes = mergedWrites(rows, planned.plan.localWrites);
    RemoteVaultRead read;
    read.preserved = skipped;
    // The error is kept instead of thrown so that the finished plan survives it: the automatic run
    // still writes the pulled rows, while the external merge raises it before writing.
    try {
      planned.preserved = _preservedFor(read, planned.plan.merged);
    } catch (const StateError&) {
      planned.shadowed = std::current_exception();
    }
    return planned;
  });
  co_return co_await planning;
}

DatabaseService& SyncService::_db() { return scope_.read(databaseServiceProvider); }

std::int64_t SyncService::_now() const { return scope_.read(clockProvider).nowMs(); }

// The store's time is preferred for judging trash, so a device clock running ahead does not expire
// items early. Without a store time the device clock decides.
std::int64_t SyncService::_trashClock(std::optional<std::int64_t> remoteTime) const {
  return remoteTime ? *remoteTime : _now();
}

// --- Runs ---

bool SyncService::_accountUnconfirmed(const CloudStorageProvider& store) const {
  return CloudAccountMemory::matches(store.cloudProvider(), store.connectedAccountLabel()) == false;
}

// Called inside the callers' try blocks, so an error escaping from here would turn a completed run
// into a recorded failure. It is therefore only logged.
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

// Runs inside catch handlers that rethrow afterwards; an error escaping from here would replace
// the one that made the run fail.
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

// Pairs each write with the payload its row had at planning time, or with none for a new id. With
// row a holding "x" and writes a and b, the result is a with "x" and b with nullopt.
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

// The rows are read a second time only when at least one has expired, so the usual run costs no
// extra query.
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
    // Clean-up is optional for a sync: on an error the run goes on with the rows it was given.
    log::print(QStringLiteral("Sync: trash clean-up skipped (%1)").arg(currentErrorTypeName()));
    co_return rows;
  }
}

// Each delete carries the payload from the snapshot the merge was made with, so the database is
// told which state of the row was judged expired. The first failing delete ends the loop and
// reaches the caller.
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

// Each round downloads afresh and calls the step again, so the step must not keep results from an
// earlier round. The step is held by value because its captures live in the function object and
// must outlast every suspension of the coroutine it starts.
QCoro::Task<std::optional<int>> SyncService::_mergeAndUpload(std::shared_ptr<CloudStorageProvider> store,
                                                             MergeStep step) {
  // Null for a store without version support; such a store gets plain downloads and unconditional
  // uploads.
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
    // A store time in the future is capped at the local clock, since it would expire trash too
    // early: a stamp of 5000 with the clock at 4000 counts as 4000.
    if (remote.lastModifiedDateTime) remoteTime = std::min(*remote.lastModifiedDateTime, _now());
    auto stepTask = step(remote.content, remoteTime);
    const StepAnswer answer = co_await std::move(stepTask);
    // Key switches and upload conflicts share one attempt counter. On the last attempt a switched
    // step is not repeated, and its missing result ends the loop just below.
    if (answer.keySwitched && attempt < kMaxUploadAttempts) {
      log::print(QStringLiteral("Sync: the vault key was switched during the sync, merging again"));
      continue;
    }
    if (!answer.result) co_return std::nullopt;
    written += *answer.result;
    const std::optional<int> result = written;
    if (!answer.upload) co_return result;
    // Checked again directly before the upload, because the account may have changed during the
    // download and the merge.
    if (_accountUnconfirmed(*store)) throw CloudAccountUnconfirmedException();
    // Content that came without a version leaves nothing to compare, so it is replaced
    // unconditionally. With no content and no version the conditional upload is still used.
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
      // Another writer got in between. Going round again merges that newer content instead of
      // overwriting it; the last attempt passes the conflict on.
      if (attempt >= kMaxUploadAttempts) throw;
      log::print(QStringLiteral("Sync: the backup changed during the sync, merging again (%1/%2)")
                     .arg(attempt)
                     .arg(kMaxUploadAttempts));
    }
  }
}

QCoro::Task<std::optional<int>> SyncService::autoSync(std::shared_ptr<CloudStorageProvider> store) {
  // Shared with the step's closure, which stores a failure code here when the run ends without an
  // exception.
  auto skip = std::make_shared<std::optional<QString>>();
  try {
    auto runTask = _autoSync(store, skip);
    const std::optional<int> result = co_await std::move(runTask);
    // The code is tested before the result because a run can have both: rows were written, yet the
    // upload was withheld. With neither, as after a lock, the recorded status stays as it was.
    if (*skip) {
      _recordFailure(*store, **skip);
    } else if (result) {
      _recordSuccess(*store);
    }
    co_return result;
  } catch (const ICloudBackupPendingException&) {
    // A backup that is still pending is passed on without being recorded as a failure.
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
  // A pending key renewal is taken up before the first download; if it is deferred, the run stops
  // before merging or uploading anything.
  auto resumeTask = resumePendingRotation(store);
  const DekRotationResume resume = co_await std::move(resumeTask);
  if (resume == DekRotationResume::deferred) {
    log::print(QStringLiteral("AutoSync: key renewal still pending, skipped"));
    *skip = QStringLiteral("key-renewal-pending");
    co_return std::nullopt;
  }

  MergeStep step = [this, skip](std::optional<QString> content,
                                std::optional<std::int64_t> remoteTime) -> QCoro::Task<StepAnswer> {
    // An empty answer has no result and no switch mark, so the loop ends at once and nothing is
    // recorded.
    if (keySwitching) co_return StepAnswer{};
    // A lock anywhere in the step makes it give up: what a worker did meanwhile is dropped and nothing recorded.
    // A key switch does the same, and the step runs again under the new key.
    const KeyMark locks = _keyMark();
    // The key state is judged when this is called, not when it is defined. A pure key switch makes
    // the loop run the step again; a lock ends the run without a result.
    const auto gaveUp = [this, locks] { return StepAnswer{std::nullopt, std::nullopt, _keySwitchedSince(locks)}; };
    RemoteVaultRead read;
    try {
      auto readTask = readRemote(content);
      read = co_await std::move(readTask);
    } catch (...) {
      // An error during a lock is taken as its consequence and dropped, and the check that follows
      // gives up. Otherwise locking the vault would be recorded as a sync failure.
      if (!_lockedSince(locks)) throw;
    }
    if (_lockedSince(locks)) co_return gaveUp();
    _publishRemoteState(read.state);
    // Stays without a value when there is no backup, which the planner receives as something other
    // than a backup with an empty list. States that cannot be merged leave the step here, so their
    // backup is not overwritten.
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
    // Read after the download, so edits made during the network wait take part in the merge.
    auto rowsTask = _db().getAllVaultItems(true);
    QList<VaultItem> rows = co_await std::move(rowsTask);
    auto purgedTask = _withExpiredTrashPurged(std::move(rows), trashClock);
    rows = co_await std::move(purgedTask);
    auto planTask = _plan(rows, std::move(remoteItems), remoteTime, trashClock, read.preserved);
    const Planned planned = co_await std::move(planTask);
    // Last check before the database is changed; a plan made under an earlier key state is
    // discarded here.
    if (_lockedSince(locks)) co_return gaveUp();
    const TwoWaySyncPlan& plan = planned.plan;
    auto dropTask = _purgeExpired(plan.localDeletes, rows);
    co_await std::move(dropTask);
    int count = 0;
    try {
      // The key generation from the start of the step goes along with the writes. If the database
      // reports a changed row, only a key switch leads to another round.
      auto writeTask = _db().applyMergedItems(planned.writes, locks.keyGeneration);
      const MergedWriteResult written = co_await std::move(writeTask);
      count = written.written;
    } catch (const VaultRowChangedException&) {
      co_return gaveUp();
    }
    // A backup of an older generation is uploaded again even without changes, so that it gets
    // sealed anew, and a missing backup is created even when the plan asks for nothing.
    const bool uploadNeeded = plan.uploadNeeded || read.state == RemoteKeyState::olderGeneration ||
                              (!content && read.state == RemoteKeyState::none);
    // The pulled rows stay written and counted, but the backup is left untouched, because an
    // unreadable record in it clashes with an item of the vault.
    if (planned.shadowed) {
      *skip = QStringLiteral("remote-unreadable-record");
      co_return StepAnswer{count, std::nullopt};
    }
    // The upload this run needed was not made: the run gave up and records nothing.
    const auto lockedBeforeUpload = [this, locks, uploadNeeded] {
      // When no upload is due, a lock at this point costs nothing: the rows are already stored and
      // the run still counts as a success.
      if (!uploadNeeded || !_lockedSince(locks)) return false;
      if (!_keySwitchedSince(locks)) log::print(QStringLiteral("AutoSync: the vault locked before the upload, nothing uploaded"));
      return true;
    };
    if (lockedBeforeUpload()) co_return gaveUp();
    std::optional<QString> upload;
    if (uploadNeeded) {
      try {
        auto sealTask = _encryptVaultItems(plan.merged, planned.preserved);
        upload = co_await std::move(sealTask);
      } catch (...) {
        // A sealing error is dropped only if the vault was locked or the key switched; the next
        // check then gives up, so an empty upload is not mistaken for an unneeded one.
        if (!lockedBeforeUpload()) throw;
      }
      if (lockedBeforeUpload()) co_return gaveUp();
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

// Where the automatic run quietly skips, this one throws, so the caller learns why no backup was
// made.
QCoro::Task<int> SyncService::_backup(std::shared_ptr<CloudStorageProvider> store) {
  if (!store->isSignedIn()) throw std::runtime_error("Cloud provider is not connected");
  if (_accountUnconfirmed(*store)) throw CloudAccountUnconfirmedException();
  log::print(QStringLiteral("Backup: starting"));
  auto authTask = store->ensureAuthorized();
  co_await std::move(authTask);
  auto resumeTask = resumePendingRotation(store);
  const DekRotationResume resume = co_await std::move(resumeTask);
  if (resume == DekRotationResume::deferred) throw DekRotationPendingException();

  // Items found only in the backup go into the upload but not into the database; the local changes
  // made here are removals of expired rows.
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
    // A foreign backup is treated like a missing one: its items are not merged and the upload
    // takes its place. The throwing states leave before anything is uploaded; -1 stands for a
    // version that could not be read.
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
    // The merge runs on a worker; the preserved records' check is answered where it used to be raised.
    struct BackupMerge {
      QList<VaultItem> merged;
      QStringList dropped;
      qsizetype fromIncoming = 0;
      QList<Json> preserved;
      std::exception_ptr shadowed;
    };
    auto merging = runInWorker([rows, remoteItems = std::move(remoteItems), remoteTime, trashClock,
                                skipped = read.preserved, probe = _onWorker] {
      callProbe(probe, "plan", nullptr);
      BackupMerge out;
      const VaultMergeResult merge = mergeVaultItems(rows, remoteItems, false, remoteTime, trashClock);
      out.merged = merge.mergedItems();
      out.fromIncoming = merge.fromIncoming.size();
      // Rows the merge left out are found by id: with rows a, b, c and merged a, c, d, only b is
      // dropped.
      QSet<QString> kept;
      for (const VaultItem& item : out.merged) kept.insert(item.id);
      for (const VaultItem& row : rows) {
        if (!kept.contains(row.id)) out.dropped.append(row.id);
      }
      RemoteVaultRead withSkipped;
      withSkipped.preserved = skipped;
      try {
        // The same check as the sync run: a kept unreadable record may not shadow an item of the vault.
        out.preserved = _preservedFor(withSkipped, out.merged);
      } catch (const StateError&) {
        out.shadowed = std::current_exception();
      }
      return out;
    });
    const BackupMerge merge = co_await merging;
    const QList<VaultItem>& merged = merge.merged;
    auto dropTask = _purgeExpired(merge.dropped, rows);
    co_await std::move(dropTask);
    // Raised before sealing, so the existing backup stays as it is.
    if (merge.shadowed) std::rethrow_exception(merge.shadowed);
    // Deletion records are uploaded but not counted as items: 10 merged entries with 3 deletions
    // give 7.
    int active = 0;
    for (const VaultItem& item : merged) active += item.deleted ? 0 : 1;
    log::print(QStringLiteral("Backup: uploading %1 items (%2 deletions, %3 kept from the existing backup)")
                   .arg(active)
                   .arg(merged.size() - active)
                   .arg(merge.fromIncoming));
    auto sealTask = _encryptVaultItems(merged, merge.preserved);
    QString upload = co_await std::move(sealTask);
    co_return StepAnswer{active, std::move(upload)};
  };
  auto loopTask = _mergeAndUpload(store, std::move(step));
  const std::optional<int> result = co_await std::move(loopTask);
  // The step above either throws or gives a result, so the 0 only satisfies the type.
  co_return result.value_or(0);
}

// Looks at the backup without merging or uploading. Without an unlocked vault and a signed-in
// store it returns nothing and leaves the published state alone; download errors go to the caller
// unrecorded.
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
        // A readable backup only disproves failures about the backup itself: "remote-tampered" is
        // cleared, while "key-renewal-pending" stays.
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

// Merges an envelope passed in by the caller and returns the newly sealed result instead of
// uploading it. Stricter than the cloud runs, it also refuses an older key generation.
QCoro::Task<ExternalMergeResult> SyncService::mergeExternalVaultEnvelope(QString envelope) {
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto readTask = readRemote(envelope);
  const RemoteVaultRead read = co_await std::move(readTask);
  if (read.state != RemoteKeyState::current && read.state != RemoteKeyState::none) {
    throw std::runtime_error("Remote vault envelope is not encrypted with the active vault key.");
  }
  auto rowsTask = _db().getAllVaultItems(true);
  const QList<VaultItem> rows = co_await std::move(rowsTask);
  // The envelope comes without a store time, so both times are left empty for the planner.
  auto planTask = _plan(rows, read.items.value_or(QList<VaultItem>{}), std::nullopt, std::nullopt, read.preserved);
  const Planned planned = co_await std::move(planTask);
  // Raised before the write, so a clash with an unreadable record leaves the local vault
  // unchanged.
  if (planned.shadowed) std::rethrow_exception(planned.shadowed);
  const TwoWaySyncPlan& plan = planned.plan;
  const QList<Json>& preserved = planned.preserved;
  ExternalMergeResult result;
  try {
    // There is no loop to repeat the merge here, so a row changed since planning ends the call
    // with an error.
    auto writeTask = _db().applyMergedItems(planned.writes);
    result.appliedLocally = (co_await std::move(writeTask)).written;
  } catch (const VaultRowChangedException&) {
    throw StateError(QStringLiteral("Vault locked during merge"));
  }
  auto sealTask = _encryptVaultItems(plan.merged, preserved);
  result.mergedEnvelope = co_await std::move(sealTask);
  co_return result;
}

}  // namespace kv
