/*
 * Reports Android import as unsupported on the desktop and, on a vault reset, asks the host to
 * drop an import still waiting there. Failures of that request end in this code, so they cannot
 * stop the reset.
 */
#include "app/services/desktop/credential_exchange_service.h"

#include "app/services/crypto_errors.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

QCoro::Task<CredentialExchangeStartStatus> CredentialExchangeService::startAndroidImport() {
  co_return CredentialExchangeStartStatus::unsupported;
}

// The shared pointer keeps the service, and with it the channel, alive until the host has
// answered.
QCoro::Task<> CredentialExchangeService::vaultReset() {
  std::shared_ptr<CredentialExchangeService> self = shared_from_this();
  try {
    auto invoking = _channel.invoke("clearPendingImport");
    co_await invoking;
  } catch (const MissingPluginException&) {
    // No host handler: nothing is pending there either.
  } catch (const PlatformException& error) {
    log::print(QStringLiteral("Credential Exchange: pending import not cleared (") + error.message() + u')');
  } catch (...) {
    log::print(QStringLiteral("Credential Exchange: pending import not cleared on reset (") +
               currentErrorTypeName() + u')');
  }
}

const Provider<CredentialExchangeService> credentialExchangeServiceProvider(
    "credentialExchangeService", [](ProviderScope& scope) {
      return std::make_shared<CredentialExchangeService>(scope.read(desktopHostLinkProvider).messenger);
    });

// The provider hands out shared pointers, so the plain flag is wrapped in one, with the value
// available() gives at creation.
const Provider<bool> credentialExchangeAvailableProvider("credentialExchangeAvailable", [](ProviderScope&) {
  return std::make_shared<bool>(CredentialExchangeService::available());
});

}  // namespace kv
