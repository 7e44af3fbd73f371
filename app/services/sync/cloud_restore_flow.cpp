/*
 * Walks a restore through its questions in a fixed order and reports the step at which it ended.
 * `run` goes from the brake to the backup password, the store, the remote snapshot and then this
 * device's password; the restore is called only once that last one is accepted. The callbacks
 * supply the answers, while the sync engine and the brake hold the state. An exception from
 * connecting, reading the snapshot or restoring reaches the caller; only the follow-up's is
 * caught.
 */
#include "app/services/sync/cloud_restore_flow.h"

#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

QString cloudRestoreStepName(CloudRestoreStep step) {
  // Indexed by the enum's numeric value, so the order here must match CloudRestoreStep in the
  // header; a step inserted there without a name here shifts the later names. For example,
  // `throttled` has the value 7 and gives "CloudRestoreStep.throttled".
  static const char* const kNames[] = {"restored",         "cancelled",         "notConnected",         "noBackup",
                                       "legacyUnreadable", "noCurrentPassword", "wrongCurrentPassword", "throttled"};
  return QStringLiteral("CloudRestoreStep.") + QLatin1String(kNames[static_cast<int>(step)]);
}

CloudRestoreFlow::CloudRestoreFlow(SyncService& sync, VerifyPassword verifyMasterPassword,
                                   std::shared_ptr<VaultBrake> brake)
    : _sync(sync), _verify(std::move(verifyMasterPassword)), _brake(std::move(brake)) {}

QCoro::Task<CloudRestoreOutcome> CloudRestoreFlow::run(
    std::function<QCoro::Task<>(Store store)> followUp,
    std::function<QCoro::Task<std::optional<QString>>()> askBackupPassword,
    std::function<QCoro::Task<std::optional<QString>>()> askCurrentPassword,
    std::function<QCoro::Task<bool>()> confirmForeign, std::function<QCoro::Task<Store>()> connectStore) {
  auto asking = _brake->remainingSeconds();
  const int wait = co_await std::move(asking);
  if (wait >= 1) co_return CloudRestoreOutcome{CloudRestoreStep::throttled, 0, wait};
  auto askingPassword = askBackupPassword();
  const std::optional<QString> given = co_await std::move(askingPassword);
  // No answer and a blank answer both end as an empty string and count as cancelled. Outer spaces
  // are dropped, so " abc " is tried as "abc".
  const QString password = given.value_or(QString()).trimmed();
  if (password.isEmpty()) co_return CloudRestoreOutcome{CloudRestoreStep::cancelled};
  auto connecting = connectStore();
  const Store store = co_await std::move(connecting);
  if (!store) co_return CloudRestoreOutcome{CloudRestoreStep::notConnected};
  auto looking = _sync.getRemoteSnapshot(store);
  const std::optional<VaultSnapshot> snapshot = co_await std::move(looking);
  if (!snapshot) co_return CloudRestoreOutcome{CloudRestoreStep::noBackup};
  if (snapshot->itemCount == -1) co_return CloudRestoreOutcome{CloudRestoreStep::legacyUnreadable};
  if (snapshot->foreignVault) {
    auto confirming = confirmForeign();
    const bool agreed = co_await std::move(confirming);
    if (!agreed) co_return CloudRestoreOutcome{CloudRestoreStep::cancelled};
  }

  // This device's master password is always asked for and checked through the throttle. Whether the backup's
  // password equals it is never tested: the answer, or a page that shows only when it differs, would let
  // anyone holding the open vault test guesses at the master password for free.
  auto waiting = _brake->remainingSeconds();
  const int left = co_await std::move(waiting);
  if (left > 0) co_return CloudRestoreOutcome{CloudRestoreStep::throttled, 0, left};
  auto askingCurrent = askCurrentPassword();
  const std::optional<QString> current = co_await std::move(askingCurrent);
  const QString localPassword = current.value_or(QString()).trimmed();
  if (localPassword.isEmpty()) co_return CloudRestoreOutcome{CloudRestoreStep::noCurrentPassword};
  // A wait may have started elsewhere while the page was open.
  auto rechecking = _brake->remainingSeconds();
  const int since = co_await std::move(rechecking);
  if (since > 0) co_return CloudRestoreOutcome{CloudRestoreStep::throttled, 0, since};
  auto checking = _verify(localPassword);
  const bool accepted = co_await std::move(checking);
  if (!accepted) {
    auto failing = _brake->recordFailure();
    co_await std::move(failing);
    co_return CloudRestoreOutcome{CloudRestoreStep::wrongCurrentPassword};
  }
  // Recorded before the restore because the brake here counts guesses at this device's password. A
  // restore that fails afterwards, even over the backup password, adds no failure in this method.
  auto succeeding = _brake->recordSuccess();
  co_await std::move(succeeding);

  // The third argument can be true only after `confirmForeign` returned true, since a refusal has
  // already left above.
  auto restoring = _sync.restore(store, password, snapshot->foreignVault);
  const int count = co_await std::move(restoring);
  // Read after the restore, because the flag describes the last one. Unless that restore followed
  // a key renewal, the vault is wrapped again with the password just verified, so the device keeps
  // its own master password.
  if (!_sync.lastRestoreFollowedKeyRenewal) {
    auto rewrapping = _sync.reEncryptWithPassword(localPassword);
    co_await std::move(rewrapping);
  }
  // The items are already restored here, so a failing follow-up is logged and the outcome still
  // says `restored` with its count.
  if (followUp) {
    try {
      auto following = followUp(store);
      co_await std::move(following);
    } catch (...) {
      log::print(QStringLiteral("Restore: the follow-up after the restore failed (") + currentErrorTypeName() + u')');
    }
  }
  co_return CloudRestoreOutcome{CloudRestoreStep::restored, count, 0};
}

}  // namespace kv
