#pragma once

// The Google sign-in of the mobile platforms, over the platform's own sign-in client instead of the browser and a
// loopback server. This platform has no such client; the service exists behind the sign-in contract and is driven
// by a fake in tests.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/cloud/i_cloud_auth_service.h"

namespace kv {

class PreferencesStore;

struct GoogleAccount {
  QString email;
  bool operator==(const GoogleAccount&) const = default;
};

// What the service needs of a platform Google sign-in client.
class GoogleSignInPlatform : public QObject {
  Q_OBJECT
 public:
  virtual QCoro::Task<> initialize() = 0;
  // Without any prompt; none when there is no account to sign in silently.
  virtual QCoro::Task<std::optional<GoogleAccount>> attemptLightweightAuthentication() = 0;
  virtual QCoro::Task<GoogleAccount> authenticate() = 0;
  // The authorization of the scopes for the account; with `prompt` false it fails rather than asking.
  virtual QCoro::Task<> authorizeScopes(GoogleAccount account, QStringList scopes, bool prompt) = 0;
  // Headers of an existing authorization of the scopes, none without one; never prompts.
  virtual QCoro::Task<std::optional<QString>> existingAuthorization(GoogleAccount account, QStringList scopes) = 0;
  virtual QCoro::Task<> disconnect() = 0;

 signals:
  void signedIn(const kv::GoogleAccount& account);
  void signedOut();
  void eventError(const QString& errorType);
};

class MobileCloudAuthService : public QObject, public ICloudAuthService {
 public:
  static inline const QString kConnectedKey = QStringLiteral("kestravin_google_drive_connected");
  static inline const QStringList kScopes = {QStringLiteral("https://www.googleapis.com/auth/drive.appdata")};

  MobileCloudAuthService(std::shared_ptr<GoogleSignInPlatform> platform, std::function<PreferencesStore&()> preferences,
                         std::function<std::unique_ptr<net::HttpClient>()> httpClient,
                         std::function<QCoro::Task<>(qint64)> sleep);

  QCoro::Task<> initialize() override;
  QCoro::Task<> connect() override;
  QCoro::Task<> silentConnect() override;
  QCoro::Task<bool> hasSilentAuthorization() override;
  QCoro::Task<> ensureAuthorized() override;
  QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> getAuthenticatedClient() override;
  QCoro::Task<> disconnect() override;
  bool isSignedIn() const override { return account_.has_value(); }
  std::optional<QString> currentUserEmail() const override;
  OptionalTextNotifier& accountNotifier() override { return accountNotifier_; }

  // Runs `operation` up to three times while it fails with a passing network fault, 750 ms × n apart.
  template <typename T>
  QCoro::Task<T> _retryOnNetworkError(std::function<QCoro::Task<T>()> operation);

 private:
  void _setAccount(std::optional<GoogleAccount> account);

  std::shared_ptr<GoogleSignInPlatform> platform_;
  std::function<PreferencesStore&()> preferences_;
  std::function<std::unique_ptr<net::HttpClient>()> httpClient_;
  std::function<QCoro::Task<>(qint64)> sleep_;
  std::optional<GoogleAccount> account_;
  bool subscribed_ = false;
  OptionalTextNotifier accountNotifier_;
};

template <typename T>
QCoro::Task<T> MobileCloudAuthService::_retryOnNetworkError(std::function<QCoro::Task<T>()> operation) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto running = operation();
      if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
        co_return;
      } else {
        T value = co_await std::move(running);
        co_return value;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt >= 3 || !isPassingNetworkFault(failure)) std::rethrow_exception(failure);
    auto waiting = sleep_(attempt * 750);
    co_await std::move(waiting);
  }
}

}  // namespace kv
