#pragma once

// The standing outcome of each cloud store, kept in memory only: the time of its last success and the failure
// code of a problem that stands until a success or a clear.

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/state/cloud_provider.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class Clock;

struct CloudSyncStatus {
  std::optional<std::int64_t> lastSuccessAt;
  std::optional<QString> failureCode;

  bool needsSignIn() const;
  bool needsAccountConfirmation() const { return failureCode == QStringLiteral("account-unconfirmed"); }
  bool operator==(const CloudSyncStatus&) const = default;
};

enum class CloudSyncIssue { foreignVault, unverifiedBackup, backupTooLarge };
std::optional<CloudSyncIssue> cloudSyncIssueOf(const std::optional<QString>& code);

using CloudSyncStatusMap = QMap<CloudProvider, CloudSyncStatus>;

class CloudSyncStatusNotifier : public StateNotifier<CloudSyncStatusMap> {
 public:
  explicit CloudSyncStatusNotifier(std::function<std::int64_t()> now);
  void recordSuccess(CloudProvider provider);
  void recordFailure(CloudProvider provider, const QString& code);
  void clearFailure(CloudProvider provider);
  CloudSyncStatus of(CloudProvider provider) const { return state().value(provider); }

 private:
  std::function<std::int64_t()> now_;
};

extern const Provider<CloudSyncStatusNotifier> cloudSyncStatusProvider;

// The fingerprint of the account each store last synced with, in the preferences.
class CloudAccountMemory {
 public:
  CloudAccountMemory() = delete;
  static QString preferenceKey(CloudProvider provider);
  static QString fingerprint(CloudProvider provider, const QString& label);
  static std::optional<QString> fingerprintOf(CloudProvider provider, const std::optional<QString>& label);
  static void remember(CloudProvider provider, const std::optional<QString>& label);
  static void rememberIfUnset(CloudProvider provider, const std::optional<QString>& label);
  static std::optional<bool> matches(std::optional<CloudProvider> provider, const std::optional<QString>& label);
  static bool isChange(CloudProvider provider, const std::optional<QString>& label,
                       const std::optional<QString>& knownBefore);
  static bool sameAccount(const std::optional<QString>& a, const std::optional<QString>& b);
  static void startOver(CloudProvider provider, const std::optional<QString>& label);
  static void forgetAll();
};

}  // namespace kv
