/*
 * Decides when automatic sync runs and lets one run proceed at a time. Database changes, the
 * setting, provider changes and the poll timer all feed a single pending timer, which calls _run.
 * That takes a cloud session from _silentProvider, hands it to SyncService::autoSync and then arms
 * whatever has to follow. A request that arrives during a run or a hold is remembered in a flag
 * and served afterwards, while a poll is simply skipped. Timers and coroutines keep a weak pointer
 * to alive_ and test it before touching members, since they can outlast the service.
 */
#include "app/services/sync/auto_sync_service.h"

#include "app/state/preferences_store_provider.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/state/vault_filter_state.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/state/error_type_name.h"
#include "app/services/serial_queue.h"
#include "app/services/sync/sync_service.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Null when the store cannot be provided; callers then keep their default or skip the save.
PreferencesStore* preferences() {
  try {
    return &rootScope().read(preferencesStoreProvider);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

AutoSyncEnabledNotifier::AutoSyncEnabledNotifier() : StateNotifier<bool>(true) { reload(); }

void AutoSyncEnabledNotifier::reload() {
  // Sync counts as enabled when nothing is stored or the read fails.
  bool enabled = true;
  try {
    if (PreferencesStore* prefs = preferences()) {
      if (const auto stored = prefs->getBool(kPreference)) enabled = *stored;
    }
  } catch (...) {
    log::print(QStringLiteral("AutoSyncEnabledNotifier: load error: %1").arg(currentErrorTypeName()));
  }
  setState(enabled);
}

void AutoSyncEnabledNotifier::setEnabled(bool enabled) {
  // Set before saving, so listeners react at once and a failed save still leaves the choice in
  // effect until the next reload.
  setState(enabled);
  try {
    if (PreferencesStore* prefs = preferences()) prefs->setBool(kPreference, enabled);
  } catch (...) {
    log::print(QStringLiteral("AutoSyncEnabledNotifier: save error: %1").arg(currentErrorTypeName()));
  }
}

const Provider<AutoSyncEnabledNotifier> autoSyncEnabledProvider(
    "autoSyncEnabledProvider", [](ProviderScope&) { return std::make_shared<AutoSyncEnabledNotifier>(); });

const Provider<AutoSyncService> autoSyncServiceProvider(
    "autoSyncServiceProvider", [](ProviderScope& scope) { return std::make_shared<AutoSyncService>(scope); });

AutoSyncService::AutoSyncService(ProviderScope& scope)
    : scope_(scope), timers_(scope.readShared(timerFactoryProvider)), context_(std::make_unique<QObject>()) {
  // The database may outlive this scope (one per process), so the subscription is cancelled on the object itself.
  database_ = scope_.readShared(databaseServiceProvider);
  databaseSubscription_ = database_->changes.listen([this] { _onDatabaseChange(); });
  lastSetting_ = _settingOn();
  scope_.read(autoSyncEnabledProvider).listen(context_.get(), [this](bool on) {
    // The previous value separates off-to-on from a repeated on; only the real change schedules a
    // run.
    const bool was = lastSetting_;
    lastSetting_ = on;
    if (!on) {
      cancel();
    } else if (!was && CryptoService::isUnlocked()) {
      _schedule(remoteChangeDelay);
    }
    _updateLive();
  });
  scope_.read(cloudProviderSelectionProvider).listen(context_.get(), [this](const std::optional<CloudProviderSelection>& s) {
    if (!disposed_ && s && s->provider && CryptoService::isUnlocked()) syncAfterProviderChange();
  });
  scope_.read(activeCloudProviderProvider).listen(context_.get(), [this] { _updateLive(); });
}

AutoSyncService::~AutoSyncService() { dispose(); }

bool AutoSyncService::_settingOn() const { return scope_.read(autoSyncEnabledProvider).state(); }

bool AutoSyncService::hasPendingRun() const { return pendingRun_ && pendingRun_->isActive(); }

qint64 AutoSyncService::pollIntervalFor(CloudProvider provider) {
  return provider == CloudProvider::iCloud ? iCloudPollInterval : networkPollInterval;
}

void AutoSyncService::_onDatabaseChange() {
  if (disposed_ || !_settingOn()) return;
  if (!running_) {
    schedule();
  } else if (!database_->notifyingMerge) {
    rerun_ = true;
  }
}

void AutoSyncService::schedule(qint64 delayMs) { _schedule(delayMs); }

void AutoSyncService::_schedule(qint64 delayMs, bool fromPoll, bool pendingRetry) {
  if (disposed_ || !_settingOn()) return;
  if (_held()) {
    requestedWhileHeld_ = true;
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // Replacing the handle drops the earlier timer, so a burst of edits gives one run: with a delay
  // of 1000 ms, edits at 0, 400 and 800 lead to a run at 1800.
  pendingRun_ = timers_->startSingleShot(delayMs, [this, alive, fromPoll, pendingRetry] {
    if (alive.expired()) return;
    _run(fromPoll, pendingRetry);
  });
}

// Keeps a run that is already waiting. Going straight to _schedule would let a poll replace a
// requested run, and the poll variant may not sign in or record a missing session.
void AutoSyncService::_syncSoon(qint64 delayMs, bool fromPoll, bool pendingRetry) {
  if (hasPendingRun()) return;
  _schedule(delayMs, fromPoll, pendingRetry);
}

void AutoSyncService::cancel() { pendingRun_.reset(); }

void AutoSyncService::setUnlocked(bool unlocked) {
  // Comes before the equality test so that every lock call drops a waiting run, even when the
  // state is already locked.
  if (!unlocked) cancel();
  if (unlocked == unlocked_) return;
  unlocked_ = unlocked;
  _updateLive();
}

void AutoSyncService::setForeground() {
  if (foreground_) return;
  foreground_ = true;
  _updateLive();
}

void AutoSyncService::syncAfterProviderChange() { _schedule(providerChangeDelay); }

void AutoSyncService::_updateLive() {
  if (disposed_) return;
  const bool live = foreground_ && unlocked_ && _settingOn();
  const std::optional<CloudProvider> next =
      live ? scope_.read(activeCloudProviderProvider).state() : std::optional<CloudProvider>();
  const std::optional<CloudProvider> previous = liveProvider_;
  liveProvider_ = next;
  if (!next) {
    pollTimer_.reset();
  } else if (next != previous) {
    _armPoll();
  }
}

void AutoSyncService::_armPoll() {
  pollTimer_.reset();
  if (disposed_ || !liveProvider_) return;
  std::weak_ptr<bool> alive = alive_;
  pollTimer_ = timers_->startSingleShot(pollIntervalFor(*liveProvider_), [this, alive] {
    if (!alive.expired()) _onPoll();
  });
}

void AutoSyncService::_onPoll() {
  // Armed first so the chain of polls goes on even when this one is skipped.
  _armPoll();
  if (liveProvider_ && !running_ && !_held()) _syncSoon(0, true);
}

// Relies on sessionMissing_, which _silentProvider sets, so it has to be called after that.
void AutoSyncService::_recordNoSession(const QString& code) {
  if (disposed_ || !sessionMissing_) return;
  try {
    scope_.read(cloudSyncStatusProvider).recordFailure(*sessionMissing_, code);
  } catch (...) {
    log::print(QStringLiteral("AutoSync: session failure not recorded (%1)").arg(currentErrorTypeName()));
  }
}

QCoro::Task<std::shared_ptr<CloudStorageProvider>> AutoSyncService::_silentProvider(bool allowSignIn) {
  const std::optional<CloudProvider> saved = ActiveCloudProviderNotifier::loadSaved();
  std::weak_ptr<bool> alive = alive_;
  if (disposed_) co_return std::shared_ptr<CloudStorageProvider>();
  // The earlier value limits the log line to the first poll that finds the session missing, not
  // every one after it.
  const std::optional<CloudProvider> before = sessionMissing_;
  std::shared_ptr<CloudStorageProvider> session;
  if (saved && sessionOf_) {
    try {
      auto source = sessionOf_;
      auto sessionTask = source(*saved, allowSignIn);
      session = co_await std::move(sessionTask);
    } catch (...) {
      // Noted before rethrowing so that _run can record the failure against the right provider.
      if (!alive.expired() && !disposed_) sessionMissing_ = saved;
      throw;
    }
  }
  if (alive.expired() || disposed_) co_return session;
  sessionMissing_ = session ? std::nullopt : saved;
  if (!session && saved && !allowSignIn && saved != before) {
    log::print(QStringLiteral("AutoSync: periodic sync skipped, no %1 session in memory").arg(cloudProviderName(*saved)));
  }
  co_return session;
}

QCoro::Task<RunOutcome> AutoSyncService::_run(bool fromPoll, bool pendingRetry) {
  std::weak_ptr<bool> alive = alive_;
  // A poll leaves no request behind when it finds a run or a hold, because the next poll comes
  // anyway.
  auto busy = [&] {
    if (running_) {
      if (!fromPoll) rerun_ = true;
      return true;
    }
    if (_held()) {
      if (!fromPoll) requestedWhileHeld_ = true;
      return true;
    }
    return false;
  };
  if (disposed_ || busy()) co_return RunOutcome::notRun;
  if (!CryptoService::isUnlocked() || !_settingOn()) co_return RunOutcome::notRun;
  try {
    if (PreferencesStore* prefs = preferences()) {
      const auto stored = prefs->getBool(AutoSyncEnabledNotifier::kPreference);
      // The stored value is checked besides the notifier's state, so a stored "off" stops the run
      // even if the state still says on.
      if (stored && !*stored) co_return RunOutcome::notRun;
    }
  } catch (...) {
    log::print(QStringLiteral("AutoSync: setting not read (%1)").arg(currentErrorTypeName()));
  }
  if (disposed_ || busy()) co_return RunOutcome::notRun;

  running_ = true;
  ++runsStarted_;
  runDone_ = std::make_shared<Completion>();
  lastError_ = nullptr;
  // Only a fresh request resets the count. If a retry did so too, the limit would never be reached
  // and a pending iCloud backup would be retried forever.
  if (!fromPoll && !pendingRetry) pendingRetries_ = 0;
  RunOutcome outcome = RunOutcome::notRun;
  bool retry = false;
  std::shared_ptr<CloudStorageProvider> store;
  try {
    auto providerTask = _silentProvider(!fromPoll);
    store = co_await std::move(providerTask);
    if (alive.expired()) co_return RunOutcome::notRun;
    if (disposed_) {
      outcome = RunOutcome::notRun;
    } else if (store) {
      auto syncTask = scope_.read(syncServiceProvider).autoSync(store);
      const std::optional<int> count = co_await std::move(syncTask);
      if (alive.expired()) co_return RunOutcome::finished;
      pendingRetries_ = 0;
      // Screens are refreshed only when the sync reports a count above zero.
      if (!disposed_ && count && *count > 0) scope_.read(vaultRefreshProvider).bump();
      outcome = RunOutcome::finished;
    } else {
      if (!fromPoll) _recordNoSession(QStringLiteral("no-session"));
      outcome = RunOutcome::failed;
    }
  } catch (const ICloudBackupPendingException&) {
    if (alive.expired()) co_return RunOutcome::notRun;
    // A pending iCloud backup is not a failure until the retries are used up; only then is it
    // recorded. The outcome is notRun either way, which moveSyncTo reports as a pending first
    // sync.
    if (!disposed_ && pendingRetries_ < kMaxPendingRetries) {
      ++pendingRetries_;
      retry = true;
    } else if (!disposed_ && store && store->cloudProvider()) {
      try {
        scope_.read(cloudSyncStatusProvider).recordFailure(*store->cloudProvider(), QStringLiteral("icloud-pending"));
      } catch (...) {
        log::print(QStringLiteral("AutoSync: iCloud pending state not recorded (%1)").arg(currentErrorTypeName()));
      }
    }
    outcome = RunOutcome::notRun;
  } catch (...) {
    if (alive.expired()) co_return RunOutcome::failed;
    log::print(QStringLiteral("AutoSync: skipped: %1").arg(currentErrorTypeName()));
    pendingRetries_ = 0;
    lastError_ = std::current_exception();
    // Without a store the exception came from obtaining the session, so it is recorded here
    // against the provider that lacked one.
    if (!store) _recordNoSession(syncFailureCode(std::current_exception()));
    outcome = RunOutcome::failed;
  }

  // Lowered before the waiters are completed, because one that resumes and calls _run must not
  // find the old run still marked as active.
  running_ = false;
  if (std::shared_ptr<Completion> done = std::exchange(runDone_, nullptr)) done->complete();
  if (disposed_) {
    rerun_ = rerunRemote_ = false;
    co_return outcome;
  }
  // Restarts the interval, so the next poll is counted from the end of this run.
  if (liveProvider_) _armPoll();
  // A rerun takes precedence over a retry, since the new run covers both.
  if (rerun_) {
    const bool remote = rerunRemote_;
    rerun_ = rerunRemote_ = false;
    if (_settingOn()) _schedule(remote ? remoteChangeDelay : kDefaultDelayMs);
  } else if (retry) {
    _syncSoon(pendingRetryDelay, false, true);
  }
  co_return outcome;
}

// Can be called repeatedly, as the destructor calls it too. The flag goes up first so that
// anything triggered by the teardown returns early; resetting context_ then ends the scope
// listeners bound to it.
void AutoSyncService::dispose() {
  if (disposed_) return;
  disposed_ = true;
  liveProvider_.reset();
  rerun_ = rerunRemote_ = false;
  cancel();
  pollTimer_.reset();
  context_.reset();
  if (database_) database_->changes.cancel(databaseSubscription_);
  database_.reset();
}

}  // namespace kv
