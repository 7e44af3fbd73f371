#pragma once

// The cloud sign-in contract the Google Drive store builds on, the session-problem source that the sign-in
// services and the OneDrive store publish, and the binding that turns such a problem into a store's failure code.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include "app/state/cloud_provider.h"
#include "platform/net/http_client.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace kv {

class CloudSyncStatusNotifier;

class OptionalTextNotifier : public StateNotifier<std::optional<QString>> {
 public:
  OptionalTextNotifier() : StateNotifier(std::nullopt) {}
  void set(std::optional<QString> value) { setState(std::move(value)); }
};

class CloudSessionProblemSource {
 public:
  virtual ~CloudSessionProblemSource() = default;
  // The failure code of the current problem with the saved session; none when there is none.
  virtual OptionalTextNotifier& sessionProblem() = 0;
};

// An HTTP client that adds the session's bearer token to every request it sends.
class AuthorizedHttpClient {
 public:
  virtual ~AuthorizedHttpClient() = default;
  virtual QCoro::Task<net::HttpResponse> send(net::HttpRequest request) = 0;
};

class ICloudAuthService {
 public:
  virtual ~ICloudAuthService() = default;
  virtual QCoro::Task<> initialize() = 0;
  virtual QCoro::Task<> connect() = 0;
  virtual QCoro::Task<> silentConnect() = 0;
  virtual QCoro::Task<bool> hasSilentAuthorization() = 0;
  // Fails with "Google Drive is not connected" when there is no session after a silent attempt.
  virtual QCoro::Task<> ensureAuthorized() = 0;
  virtual QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> getAuthenticatedClient() = 0;
  virtual QCoro::Task<> disconnect() = 0;
  virtual bool isSignedIn() const = 0;
  virtual std::optional<QString> currentUserEmail() const = 0;
  // The account label of the session: the address, or "Google Account" while none is known; none signed out.
  virtual OptionalTextNotifier& accountNotifier() = 0;
  virtual CloudSessionProblemSource* asSessionProblemSource() { return nullptr; }
};

class GoogleDriveNotConnectedException : public std::runtime_error {
 public:
  GoogleDriveNotConnectedException() : std::runtime_error("Google Drive is not connected") {}
};

// A failure worth another attempt: no connection, a request that timed out, or a failure whose text names a
// socket, handshake, closed connection or time-out.
bool isPassingNetworkFault(const std::exception_ptr& error);

// "keychain-<n>" for a storage error that carries a number, else "keychain-write".
QString credentialStoreFailureCode(const std::exception_ptr& error);
// "keychain-" and the host's error number, for a host error whose code is a number; none otherwise.
std::optional<QString> keychainFailureCode(const QString& platformCode);

// Keeps `source`'s problem in `provider`'s sync status until the binding is destroyed; a failure recorded by a
// sync run is never cleared by it.
class CloudSessionProblemBinding : public QObject {
 public:
  CloudSessionProblemBinding(CloudSyncStatusNotifier& status, CloudProvider provider,
                             CloudSessionProblemSource& source);
  void evaluate();

 private:
  CloudSyncStatusNotifier& status_;
  CloudProvider provider_;
  CloudSessionProblemSource& source_;
  std::optional<QString> applied_;
};

std::unique_ptr<CloudSessionProblemBinding> bindCloudSessionProblem(CloudSyncStatusNotifier& status,
                                                                    CloudProvider provider,
                                                                    CloudSessionProblemSource& source);

// The sign-in service the Google Drive store takes its session from.
extern const Provider<ICloudAuthService> cloudAuthServiceProvider;

}  // namespace kv
