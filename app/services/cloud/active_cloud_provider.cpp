/*
 * Holds the chosen cloud store and carries out changes to it one at a time. change() shows the
 * wanted provider at once, waits for its turn and puts the move from the saved provider to the
 * check. A refusal brings the saved provider back; otherwise the preference is written, the remote
 * key state reset and the choice announced. busy_ and waiting_ pass the turn from call to call,
 * and latest_ keeps an older call from overwriting what a newer one shows.
 */
#include "app/services/cloud/active_cloud_provider.h"

#include "app/state/preferences_store_provider.h"
#include "app/state/error_type_name.h"
#include "app/services/sync/sync_service.h"
#include "platform/log/log.h"

namespace kv {

const Provider<CloudProviderSelectionNotifier> cloudProviderSelectionProvider(
    "cloudProviderSelectionProvider", [](ProviderScope&) { return std::make_shared<CloudProviderSelectionNotifier>(); });

const Provider<ActiveCloudProviderNotifier> activeCloudProviderProvider(
    "activeCloudProviderProvider", [](ProviderScope& scope) {
      auto notifier = std::make_shared<ActiveCloudProviderNotifier>(scope);
      // A pending key renewal keeps sync on the store it belongs to.
      notifier->setChangeCheck([&scope](std::optional<CloudProvider> current, std::optional<CloudProvider>) {
        return scope.read(syncServiceProvider).cloudProviderChangeRefusal(current);
      });
      return notifier;
    });

namespace {

QString refusalName(CloudProviderChangeRefusal refusal) {
  return refusal == CloudProviderChangeRefusal::keyRenewalPending ? QStringLiteral("keyRenewalPending")
                                                                  : QStringLiteral("keyRenewedElsewhere");
}

}  // namespace

// Waits until no earlier change is running, then holds the turn until destroyed.
struct ActiveCloudProviderNotifier::Turn {
  ActiveCloudProviderNotifier* owner;
  bool await_ready() {
    // A caller that had to wait does not set busy_ itself, because Release leaves it set when it
    // hands over the turn.
    if (owner->busy_) return false;
    owner->busy_ = true;
    return true;
  }
  void await_suspend(std::coroutine_handle<> handle) { owner->waiting_.push_back(handle); }
  void await_resume() {}
};

ActiveCloudProviderNotifier::ActiveCloudProviderNotifier(ProviderScope& scope)
    : StateNotifier(std::nullopt), scope_(scope) {
  if (!chosen_) setState(loadSaved());
}

// Preferences that cannot be read count as no provider chosen.
std::optional<CloudProvider> ActiveCloudProviderNotifier::loadSaved() {
  try {
    const auto saved = rootScope().read(preferencesStoreProvider).getString(kPreference);
    return saved ? cloudProviderFromName(*saved) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void ActiveCloudProviderNotifier::reload() { setState(loadSaved()); }

QCoro::Task<CloudProviderChange> ActiveCloudProviderNotifier::change(std::optional<CloudProvider> provider) {
  chosen_ = true;
  setState(provider);
  // With two quick calls the first gets 1 and the second 2. When the first finishes, latest_ is 2,
  // so it saves its choice but leaves the shown state alone.
  const int mine = ++latest_;
  Turn turn{this};
  co_await turn;
  struct Release {
    ActiveCloudProviderNotifier* owner;
    ~Release() {
      if (owner->waiting_.empty()) {
        owner->busy_ = false;
        return;
      }
      // busy_ stays true across the handover so that no new caller gets in between. The handle
      // leaves the queue before it resumes, since that call may finish at once and hand over in
      // turn.
      auto next = owner->waiting_.front();
      owner->waiting_.pop_front();
      next.resume();
    }
  } release{this};

  // Read only once the turn is held, so it includes what the earlier changes saved.
  const std::optional<CloudProvider> saved = loadSaved();
  if (saved != provider && check_) {
    std::optional<CloudProviderChangeRefusal> refusal;
    try {
      auto checkTask = check_(saved, provider);
      refusal = co_await std::move(checkTask);
    } catch (...) {
      log::print(QStringLiteral("CloudProvider: change check failed (%1)").arg(currentErrorTypeName()));
      // A check that fails counts as a refusal, so the store is not switched on an unknown answer.
      refusal = CloudProviderChangeRefusal::keyRenewalPending;
    }
    if (refusal) {
      log::print(QStringLiteral("CloudProvider: change refused (%1)").arg(refusalName(*refusal)));
      if (mine == latest_) setState(saved);
      co_return CloudProviderChange{saved, refusal};
    }
  }
  if (mine == latest_) setState(provider);
  auto& prefs = rootScope().read(preferencesStoreProvider);
  if (provider) {
    prefs.setString(kPreference, cloudProviderName(*provider));
  } else {
    prefs.remove(kPreference);
  }
  // Choosing the saved provider again resets and announces nothing. The two steps have separate
  // handlers, so a failure in one does not stop the other.
  if (saved != provider) {
    try {
      scope_.read(remoteKeyStateProvider).publish(std::nullopt);
    } catch (...) {
      log::print(QStringLiteral("CloudProvider: remote key state not reset (%1)").arg(currentErrorTypeName()));
    }
    try {
      scope_.read(cloudProviderSelectionProvider).announce(provider);
    } catch (...) {
      log::print(QStringLiteral("CloudProvider: provider choice not published (%1)").arg(currentErrorTypeName()));
    }
  }
  co_return CloudProviderChange{provider, std::nullopt};
}

}  // namespace kv
