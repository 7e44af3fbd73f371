#pragma once

// The restore started from the settings while the vault is open: the throttle, the cloud vault's password, the
// snapshot of the sync file, this device's master password (always asked, through the throttle), the restore,
// and the device's own master password kept afterwards. It asks nothing itself: the screen answers each question.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/brake_ops.h"

namespace kv {

class CloudStorageProvider;
class SyncService;

enum class CloudRestoreStep {
  restored,
  cancelled,
  notConnected,
  noBackup,
  legacyUnreadable,
  noCurrentPassword,
  wrongCurrentPassword,
  throttled
};
QString cloudRestoreStepName(CloudRestoreStep step);

struct CloudRestoreOutcome {
  CloudRestoreStep step = CloudRestoreStep::cancelled;
  int restoredCount = 0;
  int waitSeconds = 0;
};

class CloudRestoreFlow {
 public:
  using Store = std::shared_ptr<CloudStorageProvider>;
  using VerifyPassword = std::function<QCoro::Task<bool>(QString password)>;

  CloudRestoreFlow(SyncService& sync, VerifyPassword verifyMasterPassword, std::shared_ptr<VaultBrake> brake);

  QCoro::Task<CloudRestoreOutcome> run(std::function<QCoro::Task<>(Store store)> followUp,
                                       std::function<QCoro::Task<std::optional<QString>>()> askBackupPassword,
                                       std::function<QCoro::Task<std::optional<QString>>()> askCurrentPassword,
                                       std::function<QCoro::Task<bool>()> confirmForeign,
                                       std::function<QCoro::Task<Store>()> connectStore);

 private:
  SyncService& _sync;
  VerifyPassword _verify;
  std::shared_ptr<VaultBrake> _brake;
};

}  // namespace kv
