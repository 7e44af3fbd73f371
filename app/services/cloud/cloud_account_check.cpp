/*
 * Compares the account signed in at a store with the remembered one and sets or clears the
 * "account-unconfirmed" failure in the sync status. The binding queues a check when it is made and
 * whenever the session notifier changes. cloudAccountChangePending makes the same comparison on
 * demand and leaves the status alone.
 */
#include "app/services/cloud/cloud_account_check.h"

#include <QMetaObject>

#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

CloudAccountCheckBinding::CloudAccountCheckBinding(ProviderScope& scope, CloudProvider provider,
                                                   std::shared_ptr<CloudStorageProvider> store)
    : scope_(scope), provider_(provider), store_(store) {}

void CloudAccountCheckBinding::requestCheck() {
  // Two requests in a row get 1 and 2; when the first queued call runs, latest_ is already 2, so
  // only the second checks.
  const int mine = ++latest_;
  QMetaObject::invokeMethod(
      this,
      [this, mine] {
        if (mine == latest_) check();
      },
      Qt::QueuedConnection);
}

void CloudAccountCheckBinding::check() {
  // The binding does not keep the store alive; once it is gone there is nothing to check.
  const std::shared_ptr<CloudStorageProvider> store = store_.lock();
  if (!store) return;
  ++checksRun_;
  try {
    const bool signedIn = store->isSignedIn();
    const std::optional<bool> match =
        signedIn ? CloudAccountMemory::matches(provider_, store->connectedAccountLabel()) : std::nullopt;
    auto& status = scope_.read(cloudSyncStatusProvider);
    const bool flagged = status.of(provider_).needsAccountConfirmation();
    if (signedIn && match == false) {
      if (!flagged) status.recordFailure(provider_, QStringLiteral("account-unconfirmed"));
      return;
    }
    // Without a remembered account nothing is known yet, so a standing flag stays.
    const bool unknown = signedIn && !match.has_value();
    // A matching account clears the flag, and so does signing out.
    if (flagged && !unknown) status.clearFailure(provider_);
  } catch (...) {
    log::print(QStringLiteral("CloudAccountMemory: account check failed (%1)").arg(currentErrorTypeName()));
  }
}

std::unique_ptr<CloudAccountCheckBinding> bindCloudAccountCheck(ProviderScope& scope, CloudProvider provider,
                                                                std::shared_ptr<CloudStorageProvider> store,
                                                                const NotifierBase& session) {
  if (provider == CloudProvider::iCloud) return nullptr;
  auto binding = std::make_unique<CloudAccountCheckBinding>(scope, provider, std::move(store));
  CloudAccountCheckBinding* raw = binding.get();
  // With raw as the context object, Qt drops the connection when the binding is destroyed.
  QObject::connect(&session, &NotifierBase::changed, raw, [raw] { raw->requestCheck(); });
  raw->requestCheck();
  return binding;
}

bool cloudAccountChangePending(CloudProvider provider, const CloudStorageProvider& store) {
  if (provider == CloudProvider::iCloud || !store.isSignedIn()) return false;
  // Without a remembered account the result is empty, which does not equal false, so no change is
  // reported.
  return CloudAccountMemory::matches(provider, store.connectedAccountLabel()) == false;
}

}  // namespace kv
