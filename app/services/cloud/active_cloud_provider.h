#pragma once

// The active cloud store (at most one), stored as the preference "active_cloud_provider", and the announcement of
// a changed choice that automatic sync follows. Changes take effect one after another.

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/state/cloud_provider.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

enum class CloudProviderChangeRefusal { keyRenewalPending, keyRenewedElsewhere };

struct CloudProviderChange {
  std::optional<CloudProvider> provider;
  std::optional<CloudProviderChangeRefusal> refusal;
};

struct CloudProviderSelection {
  std::optional<CloudProvider> provider;
  int sequence = 0;
  bool operator==(const CloudProviderSelection&) const = default;
};

class CloudProviderSelectionNotifier : public StateNotifier<std::optional<CloudProviderSelection>> {
 public:
  CloudProviderSelectionNotifier() : StateNotifier(std::nullopt) {}
  void announce(std::optional<CloudProvider> provider) {
    setState(CloudProviderSelection{provider, (state() ? state()->sequence : 0) + 1});
  }
  // No choice announced (after the vault reset).
  void forget() { setState(std::nullopt); }
};
extern const Provider<CloudProviderSelectionNotifier> cloudProviderSelectionProvider;

class ActiveCloudProviderNotifier : public StateNotifier<std::optional<CloudProvider>> {
 public:
  static inline const QString kPreference = QStringLiteral("active_cloud_provider");
  using ChangeCheck = std::function<QCoro::Task<std::optional<CloudProviderChangeRefusal>>(
      std::optional<CloudProvider> current, std::optional<CloudProvider> next)>;

  explicit ActiveCloudProviderNotifier(ProviderScope& scope);
  static std::optional<CloudProvider> loadSaved();
  QCoro::Task<CloudProviderChange> change(std::optional<CloudProvider> provider);
  // Takes the stored choice again (after the vault reset cleared it).
  void reload();
  void setChangeCheck(ChangeCheck check) { check_ = std::move(check); }

 private:
  ProviderScope& scope_;
  ChangeCheck check_;
  bool chosen_ = false;
  int latest_ = 0;
  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
  struct Turn;
};
extern const Provider<ActiveCloudProviderNotifier> activeCloudProviderProvider;

}  // namespace kv
