#pragma once

// The account check bound to a signed-in store: whenever its session changes, the signed-in account is compared
// with the one the vault last synced with there, and a changed account pauses sync until the user confirms it.

#include <QObject>

#include <memory>
#include <optional>

#include "app/state/cloud_provider.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class CloudStorageProvider;

// Lives as long as the store's provider; destroying it stops the checks, also the ones already queued.
class CloudAccountCheckBinding : public QObject {
 public:
  CloudAccountCheckBinding(ProviderScope& scope, CloudProvider provider, std::shared_ptr<CloudStorageProvider> store);
  // Queues a check right after the current event; only the latest queued check acts.
  void requestCheck();
  int checksRun() const { return checksRun_; }

 private:
  void check();
  ProviderScope& scope_;
  CloudProvider provider_;
  std::weak_ptr<CloudStorageProvider> store_;
  int latest_ = 0;
  int checksRun_ = 0;
};

// iCloud binds nothing (none). `session` is the notifier of the store's session (for OneDrive its account label
// and session revision merged into one).
std::unique_ptr<CloudAccountCheckBinding> bindCloudAccountCheck(ProviderScope& scope, CloudProvider provider,
                                                                std::shared_ptr<CloudStorageProvider> store,
                                                                const NotifierBase& session);

// Whether the signed-in account of the store differs from the remembered one (asked before a manual backup).
bool cloudAccountChangePending(CloudProvider provider, const CloudStorageProvider& store);

}  // namespace kv
