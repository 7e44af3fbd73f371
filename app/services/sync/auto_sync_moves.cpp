// The operations of automatic sync that screens call directly: moving sync to another store with a first run
// there, confirming a changed cloud account, following a restore, and settling or dropping a pending key renewal
// against the store it belongs to.
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/serial_queue.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_service.h"
#include "app/services/time_limit.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Gives the wait a value, so withinTime<bool> in _waitForRunningSync can tell a run that ended
// (true) from a limit that passed (empty). The shared pointer in the coroutine's frame keeps the
// Completion alive after _run has cleared runDone_.
QCoro::Task<bool> completed(std::shared_ptr<Completion> done) {
  co_await *done;
  co_return true;
}

// Every refusal other than keyRenewalPending maps to keyRenewedElsewhere, so a new enumerator
// would end up there too unless it gets a case of its own.
SyncProviderMove moveOf(CloudProviderChangeRefusal refusal) {
  return refusal == CloudProviderChangeRefusal::keyRenewalPending ? SyncProviderMove::keyRenewalPending
                                                                  : SyncProviderMove::keyRenewedElsewhere;
}

}  // namespace

// Claims the flag ahead of moveSyncTo, which must then be called with reserved set; without it,
// moveSyncTo would take this claim for another move and answer busy. The flag is lowered when
// moveSyncTo ends, not here.
bool AutoSyncService::reserveMove() {
  if (disposed_ || moving.state()) return false;
  moving.set(true);
  return true;
}

QCoro::Task<SyncProviderMove> AutoSyncService::moveSyncTo(CloudProvider target, QList<CloudProvider> signedIn,
                                                          bool reserved) {
  if (disposed_ || (moving.state() && !reserved)) co_return SyncProviderMove::busy;
  moving.set(true);
  std::weak_ptr<bool> alive = alive_;
  // Lowers the flag on every later exit, exceptions included. The weak pointer is tested before
  // self is touched, because the service may be destroyed while this coroutine is suspended.
  struct Release {
    AutoSyncService* self;
    std::weak_ptr<bool> alive;
    ~Release() {
      if (!alive.expired() && !self->disposed_) self->moving.set(false);
    }
  } release{this, alive};
  const std::optional<CloudProvider> active = ActiveCloudProviderNotifier::loadSaved();
  if (disposed_) co_return SyncProviderMove::busy;
  if (active == target) co_return SyncProviderMove::alreadyActive;
  if (!canMoveSyncTo(target, active, signedIn)) co_return SyncProviderMove::notConnected;
  // The hold covers the switch alone: _run refuses to start while runs are held, so
  // _switchWhileHeld has to lift it before the first run below.
  auto switching = _switchWhileHeld(target);
  const std::optional<SyncProviderMove> refused = co_await switching;
  if (alive.expired()) co_return SyncProviderMove::busy;
  if (refused) co_return *refused;
  firstSyncError = nullptr;
  auto running = _run();
  auto waiting = withinTime<RunOutcome>(*timers_, firstSyncWaitLimit, std::move(running));
  const std::optional<RunOutcome> outcome = co_await waiting;
  if (alive.expired()) co_return SyncProviderMove::busy;
  // Running out of time is not a failure. The new store is already the active one, so the caller
  // learns that the move is done and its first sync is still open.
  if (!outcome) {
    log::print(QStringLiteral("AutoSync: first sync after the provider move still running"));
    co_return SyncProviderMove::movedFirstSyncPending;
  }
  switch (*outcome) {
    case RunOutcome::notRun: co_return SyncProviderMove::movedFirstSyncPending;
    case RunOutcome::finished: co_return SyncProviderMove::moved;
    // lastError_ is null when the run failed because there was no session, so a failed first sync
    // does not guarantee an error object.
    case RunOutcome::failed: firstSyncError = lastError_; co_return SyncProviderMove::movedFirstSyncFailed;
  }
  co_return SyncProviderMove::movedFirstSyncPending;
}

// Returns empty on success and the reason otherwise. Each refusal or exception path that finds the
// service alive calls release, which lifts the hold and restores a run that was waiting.
QCoro::Task<std::optional<SyncProviderMove>> AutoSyncService::_switchWhileHeld(CloudProvider target) {
  std::weak_ptr<bool> alive = alive_;
  held_ = true;
  // Read before cancel() drops the timer; otherwise a refused switch would silently lose the run
  // that was already due.
  const bool wasPending = pendingRun_ != nullptr;
  cancel();
  auto release = [this, wasPending] {
    // Lowered before schedule(), which during a hold would only note the request and start no
    // timer.
    held_ = false;
    if (requestedWhileHeld_ || wasPending) {
      requestedWhileHeld_ = false;
      schedule(kDefaultDelayMs);
    }
  };
  try {
    auto waiting = _waitForRunningSync();
    const bool idle = co_await waiting;
    if (alive.expired()) co_return SyncProviderMove::busy;
    if (!idle || disposed_) {
      release();
      co_return SyncProviderMove::busy;
    }
    // Loaded again rather than taken from moveSyncTo, since the active store may have changed
    // while the running sync was awaited.
    const std::optional<CloudProvider> current = ActiveCloudProviderNotifier::loadSaved();
    auto checking = scope_.read(syncServiceProvider).cloudProviderChangeRefusal(current);
    const std::optional<CloudProviderChangeRefusal> refusal = co_await checking;
    if (alive.expired()) co_return SyncProviderMove::busy;
    if (refusal) {
      release();
      co_return moveOf(*refusal);
    }
    if (disposed_) {
      release();
      co_return SyncProviderMove::busy;
    }
    auto changing = scope_.read(activeCloudProviderProvider).change(target);
    const CloudProviderChange change = co_await changing;
    if (alive.expired()) co_return SyncProviderMove::busy;
    // The change can still be refused after the check above has passed, so both answers are
    // handled the same way.
    if (change.refusal) {
      release();
      co_return moveOf(*change.refusal);
    }
  } catch (...) {
    if (!alive.expired()) release();
    throw;
  }
  if (!disposed_) scope_.read(remoteKeyStateProvider).publish(std::nullopt);
  held_ = false;
  // Requests made during the hold are dropped here because moveSyncTo starts a run itself right
  // after a successful switch.
  requestedWhileHeld_ = false;
  co_return std::nullopt;
}

QCoro::Task<AutoSyncService::ReleaseHold> AutoSyncService::holdRuns() {
  std::weak_ptr<bool> alive = alive_;
  // Raised before the wait so that no new run can start meanwhile. Being a count, it lets holds
  // overlap: with two holders, the first release takes it from 2 to 1 and runs stay held until the
  // second.
  ++holds_;
  // Shared by all copies of the callback, so calling it twice lowers the count once.
  auto released = std::make_shared<bool>(false);
  ReleaseHold release = [this, alive, released] {
    if (*released || alive.expired()) return;
    *released = true;
    --holds_;
    if (!_held() && requestedWhileHeld_ && !disposed_) {
      requestedWhileHeld_ = false;
      schedule(kDefaultDelayMs);
    }
  };
  bool idle = false;
  try {
    auto waiting = _waitForRunningSync();
    idle = co_await waiting;
  } catch (...) {
    release();
    throw;
  }
  // The earlier run could still upload what it merged before the rows change under it.
  if (!idle) {
    log::print(QStringLiteral("AutoSync: a run in flight did not end, the hold is refused"));
    release();
    throw SyncStillRunningException();
  }
  co_return release;
}

// True means no run is in flight, or that it ended within the limit; false means it is still
// going, as nothing here stops it. The local copy of runDone_ is needed because _run clears the
// member before completing it.
QCoro::Task<bool> AutoSyncService::_waitForRunningSync() {
  std::shared_ptr<Completion> done = runDone_;
  if (!running_ || !done) co_return true;
  auto waiting = withinTime<bool>(*timers_, runningSyncWaitLimit, completed(done));
  const std::optional<bool> ended = co_await waiting;
  co_return ended.has_value();
}

QCoro::Task<CloudAccountConfirmation> AutoSyncService::confirmCloudAccount(CloudProvider provider) {
  if (disposed_ || provider == CloudProvider::iCloud || !sessionOf_) co_return CloudAccountConfirmation::notConnected;
  std::weak_ptr<bool> alive = alive_;
  // A local copy keeps the callable and its captures alive across the suspension, even if
  // sessionOf_ is replaced meanwhile.
  auto source = sessionOf_;
  auto looking = source(provider, false);
  const std::shared_ptr<CloudStorageProvider> store = co_await looking;
  if (alive.expired() || disposed_) co_return CloudAccountConfirmation::notConnected;
  if (!store || !store->isSignedIn()) co_return CloudAccountConfirmation::notConnected;
  const std::optional<QString> label = store->connectedAccountLabel();
  if (!label || label->trimmed().isEmpty()) co_return CloudAccountConfirmation::notConnected;
  const std::optional<CloudProvider> active = ActiveCloudProviderNotifier::loadSaved();
  // The key check applies to the active store only; another provider's account is remembered
  // without it.
  if (active == provider) {
    auto checking = scope_.read(syncServiceProvider).cloudProviderChangeRefusal(active);
    const std::optional<CloudProviderChangeRefusal> refusal = co_await checking;
    if (alive.expired() || disposed_) co_return CloudAccountConfirmation::notConnected;
    if (refusal == CloudProviderChangeRefusal::keyRenewalPending) co_return CloudAccountConfirmation::keyRenewalPending;
    if (refusal == CloudProviderChangeRefusal::keyRenewedElsewhere) {
      co_return CloudAccountConfirmation::keyRenewedElsewhere;
    }
  }
  CloudAccountMemory::remember(provider, label);
  if (!disposed_) {
    auto& status = scope_.read(cloudSyncStatusProvider);
    // Clears just the failure that asked for this confirmation; any other recorded failure stays
    // visible.
    if (status.of(provider).needsAccountConfirmation()) status.clearFailure(provider);
    if (active == provider) _schedule(accountConfirmedDelay);
  }
  co_return CloudAccountConfirmation::confirmed;
}

QCoro::Task<RestoreFollowUp> AutoSyncService::syncAfterRestore(std::shared_ptr<CloudStorageProvider> store) {
  std::weak_ptr<bool> alive = alive_;
  try {
    if (disposed_ || !CryptoService::isUnlocked()) co_return RestoreFollowUp::none;
    if (_settingOn()) {
      auto waiting = _waitForRunningSync();
      // The result can be ignored: if the run is still going, _run marks a rerun and returns
      // notRun, which leads to the refresh below.
      co_await waiting;
      if (alive.expired() || disposed_) co_return RestoreFollowUp::none;
      auto running = _run();
      const RunOutcome outcome = co_await running;
      if (outcome != RunOutcome::notRun) co_return RestoreFollowUp::synced;
    }
    if (alive.expired() || disposed_ || _held() || !CryptoService::isUnlocked()) co_return RestoreFollowUp::none;
    auto refreshing = scope_.read(syncServiceProvider).refreshRemoteState(std::move(store));
    co_await refreshing;
    co_return RestoreFollowUp::stateRefreshed;
  } catch (...) {
    log::print(QStringLiteral("AutoSync: the follow-up of the restore failed (%1)").arg(currentErrorTypeName()));
  }
  co_return RestoreFollowUp::none;
}

// Uses static CryptoService calls and no members, and must stay that way, because
// settlePendingRotation also comes here after the service is gone. A failed read counts as
// deferred, so an unknown state is not reported as settled.
QCoro::Task<DekRotationResume> AutoSyncService::_settledAfterDispose() {
  try {
    auto reading = CryptoService::pendingDekRotation();
    const std::optional<DekRotation> pending = co_await reading;
    co_return pending ? DekRotationResume::deferred : DekRotationResume::none;
  } catch (...) {
  }
  co_return DekRotationResume::deferred;
}

QCoro::Task<DekRotationResume> AutoSyncService::settlePendingRotation() {
  if (disposed_) co_return co_await _settledAfterDispose();
  std::weak_ptr<bool> alive = alive_;
  SyncService& sync = scope_.read(syncServiceProvider);
  std::shared_ptr<CloudStorageProvider> store;
  try {
    auto reading = sync.pendingRotationUploadTarget();
    const RotationUploadTarget target = co_await reading;
    if (alive.expired() || disposed_) co_return co_await _settledAfterDispose();
    // Without a recorded cloud the active provider's session is used; otherwise the renewal goes
    // to the cloud it names, even if sync has moved since.
    if (!target.cloud) {
      auto looking = _silentProvider(true);
      store = co_await looking;
    } else if (sessionOf_) {
      auto source = sessionOf_;
      auto looking = source(*target.cloud, true);
      store = co_await looking;
    }
  } catch (...) {
    log::print(QStringLiteral("AutoSync: no cloud for the key renewal check (%1)").arg(currentErrorTypeName()));
    // The renewal is still resumed without a store, leaving it to SyncService to decide the
    // result.
    store = nullptr;
  }
  if (alive.expired() || disposed_) co_return co_await _settledAfterDispose();
  auto resuming = sync.resumePendingRotation(std::move(store));
  co_return co_await resuming;
}

QCoro::Task<DekRotationResume> AutoSyncService::dropPendingRotation() {
  std::weak_ptr<bool> alive = alive_;
  auto settling = settlePendingRotation();
  const DekRotationResume settled = co_await settling;
  // Dropping is the last resort: it happens only if the attempt to settle ended as deferred. Any
  // other result is returned unchanged.
  if (settled != DekRotationResume::deferred || alive.expired() || disposed_) co_return settled;
  auto dropping = scope_.read(syncServiceProvider).dropPendingRotation();
  co_return co_await dropping;
}

}  // namespace kv
