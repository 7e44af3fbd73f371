/*
 * Wires the update check into the provider system. One factory gathers the preferences, clock,
 * timers and build-time settings into the service's dependencies; the other builds the switch
 * notifier on that service. The client is left unset, so each fetch makes its own.
 */
#include "app/services/app_data_location.h"
#include "app/services/desktop/update_check_service.h"
#include "app/state/preferences_store_provider.h"
#include "platform/async/time_providers.h"

#ifndef KV_UPDATE_CHECK_HOST
#define KV_UPDATE_CHECK_HOST ""
#endif
#ifndef KV_BUILD_NUMBER
#define KV_BUILD_NUMBER ""
#endif

namespace kv {

const Provider<UpdateCheckService> updateCheckServiceProvider("updateCheckService", [](ProviderScope& scope) {
  UpdateCheckService::Dependencies deps;
  deps.preferences = &scope.read(preferencesStoreProvider);
  deps.clock = &scope.read(clockProvider);
  deps.timers = &scope.read(timerFactoryProvider);
  // Only the presence of the variable counts; a value of 0 also marks a test run.
  deps.testRun = qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS");
  deps.packaged = AppDataLocation::isPackaged();
  // Set at configure time; empty when the build has no number, which ends every check.
  deps.installedBuild = []() -> std::optional<QString> {
    const QString build = QString::fromLatin1(KV_BUILD_NUMBER);
    return build.isEmpty() ? std::nullopt : std::optional<QString>(build);
  };
  deps.site = QUrl(QStringLiteral("https://") + QString::fromLatin1(KV_UPDATE_CHECK_HOST));
  return std::make_shared<UpdateCheckService>(std::move(deps));
});

const Provider<UpdateCheckEnabledNotifier> updateCheckEnabledProvider("updateCheckEnabled", [](ProviderScope& scope) {
  // Shared ownership keeps the service alive as long as the notifier that calls it.
  return std::make_shared<UpdateCheckEnabledNotifier>(scope.readShared(updateCheckServiceProvider));
});

}  // namespace kv
