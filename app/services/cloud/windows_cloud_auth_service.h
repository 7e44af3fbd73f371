#pragma once

// The one Google session of the process: signed in through the browser and the loopback redirect, kept across
// restarts in secure storage, refreshed by its client, watched for refusals, and ended by a sign-out that revokes
// the token and clears the stored entries even when the key store refuses some of them.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/cloud/i_cloud_auth_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/cloud/windows_google_loopback_oauth.h"
#include "app/services/serial_queue.h"

namespace kv {

class PreferencesStore;

enum class CloudSignOutCleanup { complete, partial, sessionKept };

// The auto-refreshing client of one session: adds the bearer token, refreshes it first when it has expired, and
// reports each new set of credentials.
class GoogleSessionClient : public AuthorizedHttpClient {
 public:
  GoogleSessionClient(CloudServiceConfig config, CloudStoreEdges edges, GoogleCredentials credentials);
  QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override;
  const GoogleCredentials& credentials() const { return credentials_; }
  std::function<void(const GoogleCredentials&)> onCredentials;
  void close() { closed_ = true; }

 private:
  QCoro::Task<> _refresh();
  CloudServiceConfig config_;
  CloudStoreEdges edges_;
  GoogleCredentials credentials_;
  bool closed_ = false;
};

class WindowsCloudAuthService : public ICloudAuthService, public CloudSessionProblemSource {
 public:
  static inline const QString kRefreshTokenKey = QStringLiteral("kestravin_windows_google_refresh_token");
  static inline const QString kClientIdKey = QStringLiteral("kestravin_windows_google_client_id");
  static inline const QString kAccessTokenKey = QStringLiteral("kestravin_windows_google_access_token");
  static inline const QString kExpiresAtKey = QStringLiteral("kestravin_windows_google_expires_at");
  static inline const QString kUserEmailKey = QStringLiteral("kestravin_windows_google_user_email");
  static inline const QString kSignOutPendingKey = QStringLiteral("kestravin_windows_google_sign_out_pending");
  static inline const QString kGoogleAccount = QStringLiteral("Google Account");
  static constexpr qint64 kRevokeTimeoutMs = 10'000;

  struct Setup {
    CloudServiceConfig config;
    CloudStoreEdges edges;
    std::function<PreferencesStore&()> preferences;
    // The stored application language, or none.
    std::function<QCoro::Task<std::optional<QString>>()> appLanguage;
    std::function<QString()> systemLanguage;
    std::function<void()> bringToFront;
  };
  explicit WindowsCloudAuthService(Setup setup);

  QCoro::Task<> initialize() override;
  QCoro::Task<> connect() override;
  QCoro::Task<> silentConnect() override;
  QCoro::Task<bool> hasSilentAuthorization() override;
  QCoro::Task<> ensureAuthorized() override;
  QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> getAuthenticatedClient() override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<CloudSignOutCleanup> signOut();
  QCoro::Task<CloudSignOutCleanup> retrySignOutCleanup();

  bool isSignedIn() const override { return session_ != nullptr; }
  std::optional<QString> currentUserEmail() const override { return email_; }
  OptionalTextNotifier& accountNotifier() override { return accountNotifier_; }
  OptionalTextNotifier& sessionProblem() override { return sessionProblem_; }
  OptionalTextNotifier& signOutLeftover() { return signOutLeftover_; }
  CloudSessionProblemSource* asSessionProblemSource() override { return this; }
  bool isConfigured() const { return config_.googleClientId && config_.googleClientSecret; }

  // Trimmed; empty text and "Google Account" are no address.
  static std::optional<QString> _knownEmail(const std::optional<QString>& email);
  static std::optional<QString> _extractEmailFromIdToken(const std::optional<QString>& idToken);

 private:
  struct Cleanup {
    CloudSignOutCleanup outcome = CloudSignOutCleanup::complete;
    std::optional<QString> code;
  };
  struct UnsavedSession {
    GoogleCredentials credentials;
    std::optional<QString> email;
    int generation = 0;
    bool isRetry = false;
  };
  class WatchingClient;

  QCoro::Task<> _initializeOnce();
  // The client secret kept in secure storage, when the settings gave none.
  QCoro::Task<> _loadClientSecret();
  QCoro::Task<> _connectOnce();
  int _install(std::shared_ptr<GoogleSessionClient> client);
  QCoro::Task<> _saveCredentials(GoogleCredentials credentials, std::optional<QString> email, int generation,
                                 bool isRetry = false);
  QCoro::Task<> _writeCredentials(GoogleCredentials credentials, std::optional<QString> email, int generation,
                                  bool isRetry);
  QCoro::Task<> _retryUnsavedOnce();
  QCoro::Task<bool> _finishPendingSignOut(int generation);
  QCoro::Task<> _discardForeignClientTokens(int generation);
  QCoro::Task<> _restoreSavedSession(int generation);
  QCoro::Task<Cleanup> _clearStoredCredentials();
  QCoro::Task<Cleanup> _clearAndSettleSignOut(std::optional<QString> refreshToken);
  // Clears and settles as a queued job, unless a sign-in or sign-out came first; none when it did not run.
  QCoro::Task<std::optional<Cleanup>> _queueSettleIfCurrent(int generation);
  void _reportSignOutCleanup(const Cleanup& cleanup, int generation);
  void _setSignOutPending(std::optional<QString> value);
  QCoro::Task<std::optional<QString>> _fetchEmailFromDrive();
  QCoro::Task<QString> _appLanguageCode();
  void _onRefused(const QString& code, int generation);
  void _onAccepted(int generation);
  void _publishProblem();
  SecureKeyValueStore& storage() { return edges_.storage(); }

  CloudServiceConfig config_;
  CloudStoreEdges edges_;
  Setup setup_;
  std::shared_ptr<GoogleSessionClient> session_;
  std::shared_ptr<AuthorizedHttpClient> watching_;
  std::optional<QString> email_;
  int generation_ = 0;
  std::optional<int> savedGeneration_;
  std::optional<QString> refusal_;
  std::optional<QString> restoreProblem_;
  std::optional<QString> saveProblem_;
  std::optional<UnsavedSession> unsaved_;
  OptionalTextNotifier accountNotifier_;
  OptionalTextNotifier sessionProblem_;
  OptionalTextNotifier signOutLeftover_;
  SerialQueue queue_;
  std::shared_ptr<Completion> initialized_;
  struct Attempt {
    Completion done;
    std::exception_ptr failure;
  };
  std::shared_ptr<Attempt> connecting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv
