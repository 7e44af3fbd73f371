#pragma once

// The client of the credential-exchange channel ("com.kestravin.app/credential_exchange"). This desktop host
// serves no such channel: the exchange is not available and an import never starts, so no import is ever
// pending here; a vault reset still asks the host to drop one.

#include "app/services/desktop/host_channel.h"
#include "platform/state/provider.h"

#include <QCoroTask>

#include <memory>

namespace kv {

enum class CredentialExchangeStartStatus { ok, busy, cancelled, invalidPayload, unsupported, error };

class CredentialExchangeService : public std::enable_shared_from_this<CredentialExchangeService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/credential_exchange";

  explicit CredentialExchangeService(BinaryMessenger* messenger) : _channel(kChannelName, messenger) {}

  // False on this platform: no screen offers the exchange import.
  static bool available() { return false; }
  // Unsupported on this platform, at once.
  QCoro::Task<CredentialExchangeStartStatus> startAndroidImport();
  // Asks the host to drop a pending import; never fails.
  QCoro::Task<> vaultReset();

 private:
  HostChannel _channel;
};

extern const Provider<CredentialExchangeService> credentialExchangeServiceProvider;
extern const Provider<bool> credentialExchangeAvailableProvider;

}  // namespace kv
