#include "app/services/sync/cloud_restore_flow.h"

#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

QString cloudRestoreStepName(CloudRestoreStep step) {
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

  auto verifying = _verify(password);
  const bool same = co_await std::move(verifying);
  QString localPassword = password;
  if (same) {
    auto succeeding = _brake->recordSuccess();
    co_await std::move(succeeding);
  } else {
    // The cloud vault's password is not this device's: the device's own is asked for, so it does not change. The
    // refused first password counts once, on every way out but a proven current password.
    bool pendingFailure = true;
    std::optional<CloudRestoreOutcome> early;
    std::exception_ptr failure;
    try {
      auto waiting = _brake->remainingSeconds();
      const int left = co_await std::move(waiting);
      if (left > 0) {
        early = CloudRestoreOutcome{CloudRestoreStep::throttled, 0, left};
      } else {
        auto askingCurrent = askCurrentPassword();
        const std::optional<QString> current = co_await std::move(askingCurrent);
        const QString currentPassword = current.value_or(QString()).trimmed();
        if (currentPassword.isEmpty()) {
          early = CloudRestoreOutcome{CloudRestoreStep::noCurrentPassword};
        } else {
          auto checking = _verify(currentPassword);
          const bool accepted = co_await std::move(checking);
          if (accepted) {
            pendingFailure = false;
            auto succeeding = _brake->recordSuccess();
            co_await std::move(succeeding);
            localPassword = currentPassword;
          } else {
            auto failing = _brake->recordFailure();
            co_await std::move(failing);
            early = CloudRestoreOutcome{CloudRestoreStep::wrongCurrentPassword};
          }
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (pendingFailure) {
      auto failing = _brake->recordFailure();
      co_await std::move(failing);
    }
    if (failure) std::rethrow_exception(failure);
    if (early) co_return *early;
  }

  auto restoring = _sync.restore(store, password, snapshot->foreignVault);
  const int count = co_await std::move(restoring);
  if (!_sync.lastRestoreFollowedKeyRenewal) {
    auto rewrapping = _sync.reEncryptWithPassword(localPassword);
    co_await std::move(rewrapping);
  }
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
