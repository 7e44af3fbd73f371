#pragma once

// Decides when the vault is synchronised with the active cloud store and keeps at most one run in flight: 5 s
// after a change of the stored vault, a poll every 180 s (60 s for iCloud) while the vault is open and sync is
// on, one rerun after a run during which something changed, and the explicit requests of other screens.

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "app/state/cloud_provider.h"
#include "app/services/cloud/cloud_store_choice.h"
#include "app/services/key_lifecycle_types.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class CloudStorageProvider;
class Completion;
class DatabaseService;
class Timer;
class TimerFactory;

class AutoSyncEnabledNotifier : public StateNotifier<bool> {
 public:
  static inline const QString kPreference = QStringLiteral("auto_sync_enabled");
  AutoSyncEnabledNotifier();
  void setEnabled(bool enabled);
  // Reads the stored value again (after the vault reset cleared the settings).
  void reload();
};
extern const Provider<AutoSyncEnabledNotifier> autoSyncEnabledProvider;

enum class RunOutcome { notRun, finished, failed };

enum class CloudAccountConfirmation { confirmed, notConnected, keyRenewalPending, keyRenewedElsewhere };

enum class RestoreFollowUp { none, synced, stateRefreshed };

// Whether a move of sync to another store is in progress; the use-for-sync buttons observe it.
class SyncMovingNotifier : public StateNotifier<bool> {
 public:
  SyncMovingNotifier() : StateNotifier(false) {}
  void set(bool moving) { setState(moving); }
};

class AutoSyncService {
 public:
  static constexpr qint64 kDefaultDelayMs = 5'000;
  static constexpr qint64 remoteChangeDelay = 1'000;
  static constexpr qint64 providerChangeDelay = 2'000;
  static constexpr qint64 pendingRetryDelay = 15'000;
  static constexpr qint64 networkPollInterval = 180'000;
  static constexpr qint64 iCloudPollInterval = 60'000;
  static constexpr int kMaxPendingRetries = 4;
  static constexpr qint64 firstSyncWaitLimit = 30'000;
  static constexpr qint64 runningSyncWaitLimit = 20'000;
  static constexpr qint64 accountConfirmedDelay = 1'000;

  // The session of a store, or none; `allowSignIn` false never restores one.
  using SessionOf = std::function<QCoro::Task<std::shared_ptr<CloudStorageProvider>>(CloudProvider provider,
                                                                                    bool allowSignIn)>;

  explicit AutoSyncService(ProviderScope& scope);
  ~AutoSyncService();
  AutoSyncService(const AutoSyncService&) = delete;
  AutoSyncService& operator=(const AutoSyncService&) = delete;

  void setSessionSource(SessionOf source) { sessionOf_ = std::move(source); }

  void schedule(qint64 delayMs = kDefaultDelayMs);
  void _schedule(qint64 delayMs, bool fromPoll = false, bool pendingRetry = false);
  void _syncSoon(qint64 delayMs, bool fromPoll = false, bool pendingRetry = false);
  void cancel();
  void setUnlocked(bool unlocked);
  void setForeground();
  void syncAfterProviderChange();
  static qint64 pollIntervalFor(CloudProvider provider);
  void dispose();

  QCoro::Task<RunOutcome> _run(bool fromPoll = false, bool pendingRetry = false);

  // --- Moving sync and settling renewals ---
  // `signedIn` in the settings screen's order: Google Drive, then OneDrive.
  // `reserved`: the caller took `reserveMove` (from the move's confirmation on) and hands it over here.
  QCoro::Task<SyncProviderMove> moveSyncTo(CloudProvider target, QList<CloudProvider> signedIn, bool reserved = false);
  // Sets the move flag before the move starts, so every use-for-sync button waits; false when a move runs.
  bool reserveMove();
  // Clears a reservation that never reached `moveSyncTo`.
  void releaseMove() { moving.set(false); }
  QCoro::Task<CloudAccountConfirmation> confirmCloudAccount(CloudProvider provider);
  QCoro::Task<RestoreFollowUp> syncAfterRestore(std::shared_ptr<CloudStorageProvider> store);
  // Keeps automatic runs from starting until the release is called (holds nest); a run in flight is waited for
  // first, at most `runningSyncWaitLimit`; one still running then fails the hold with SyncStillRunningException.
  // A run asked for meanwhile starts after the last release.
  using ReleaseHold = std::function<void()>;
  QCoro::Task<ReleaseHold> holdRuns();
  // Settles a pending key renewal with the store it belongs to.
  QCoro::Task<DekRotationResume> settlePendingRotation();
  // Settles it, and stops it when the cloud still gives no answer.
  QCoro::Task<DekRotationResume> dropPendingRotation();
  SyncMovingNotifier moving;
  // The error of the first sync after the last move, for the settings screen.
  std::exception_ptr firstSyncError;
  std::exception_ptr lastError() const { return lastError_; }

  bool isRunning() const { return running_; }
  bool hasPendingRun() const;
  std::optional<CloudProvider> liveProvider() const { return liveProvider_; }
  std::optional<CloudProvider> sessionMissing() const { return sessionMissing_; }
  int runsStarted() const { return runsStarted_; }

 private:
  void _onDatabaseChange();
  void _updateLive();
  void _armPoll();
  void _onPoll();
  void _recordNoSession(const QString& code);
  QCoro::Task<std::shared_ptr<CloudStorageProvider>> _silentProvider(bool allowSignIn);
  bool _settingOn() const;
  QCoro::Task<std::optional<SyncProviderMove>> _switchWhileHeld(CloudProvider target);
  QCoro::Task<bool> _waitForRunningSync();
  static QCoro::Task<DekRotationResume> _settledAfterDispose();

  ProviderScope& scope_;
  std::shared_ptr<TimerFactory> timers_;
  SessionOf sessionOf_;
  std::unique_ptr<Timer> pendingRun_;
  std::unique_ptr<Timer> pollTimer_;
  bool running_ = false;
  bool rerun_ = false;
  bool rerunRemote_ = false;
  bool foreground_ = false;
  bool unlocked_ = false;
  bool held_ = false;
  int holds_ = 0;
  bool _held() const { return held_ || holds_ > 0; }
  bool requestedWhileHeld_ = false;
  bool disposed_ = false;
  bool lastSetting_ = true;
  int pendingRetries_ = 0;
  int runsStarted_ = 0;
  std::optional<CloudProvider> liveProvider_;
  std::optional<CloudProvider> sessionMissing_;
  std::shared_ptr<DatabaseService> database_;
  int databaseSubscription_ = 0;
  std::unique_ptr<QObject> context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Completion> runDone_;
  std::exception_ptr lastError_;
};

extern const Provider<AutoSyncService> autoSyncServiceProvider;

}  // namespace kv
