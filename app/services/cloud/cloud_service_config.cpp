/*
 * Builds the cloud configuration from the preferences, starting from the defaults. An endpoint
 * replaces its default only when it passes the address checks; client ids are only trimmed, and a
 * blank one counts as unset.
 */
#include "app/services/cloud/cloud_service_config.h"

#include "app/state/preferences_store_provider.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

namespace kv {

bool isHttpsEndpoint(const QString& text) {
  // Strict mode makes a malformed address invalid instead of repairing it.
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && !url.hasQuery() &&
         !url.hasFragment() && url.userInfo().isEmpty();
}

// Without the build flag this is false for every text, which leaves https as the only accepted
// form.
bool isLoopbackTestEndpoint(const QString& text) {
#ifdef KV_CLOUD_LOOPBACK_ENDPOINTS
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
         url.port() > 0 && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
#else
  Q_UNUSED(text);
  return false;
#endif
}

CloudServiceConfig CloudServiceConfig::load(const PreferencesStore& preferences) {
  CloudServiceConfig config;
  auto endpoint = [&](const QString& key, QString& target) {
    const std::optional<QString> value = preferences.getString(key);
    if (!value || value->trimmed().isEmpty()) return;
    QString text = value->trimmed();
    while (text.endsWith(u'/')) text.chop(1);
    // The address is checked after trimming, in the form that would be stored. The log names the
    // setting but not its value.
    if (!isHttpsEndpoint(text) && !isLoopbackTestEndpoint(text)) {
      log::print(QStringLiteral("CloudConfig: endpoint setting %1 is not https; keeping the default").arg(key));
      return;
    }
    target = text;
  };
  endpoint(kMicrosoftLoginKey, config.microsoftLoginBase);
  endpoint(kMicrosoftGraphKey, config.microsoftGraphBase);
  endpoint(kGoogleAuthKey, config.googleAuthBase);
  endpoint(kGoogleTokenKey, config.googleTokenBase);
  endpoint(kGoogleApisKey, config.googleApisBase);
  auto clientId = [&](const QString& key) -> std::optional<QString> {
    const std::optional<QString> value = preferences.getString(key);
    // A blank id becomes none, so users of the configuration need to test only for a missing
    // value.
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    return value->trimmed();
  };
  config.oneDriveClientId = clientId(kOneDriveClientIdKey);
  config.googleClientId = clientId(kGoogleClientIdKey);
  return config;
}

const Provider<CloudServiceConfig> cloudServiceConfigProvider("cloudServiceConfigProvider", [](ProviderScope& scope) {
  return std::make_shared<CloudServiceConfig>(CloudServiceConfig::load(scope.read(preferencesStoreProvider)));
});

}  // namespace kv
