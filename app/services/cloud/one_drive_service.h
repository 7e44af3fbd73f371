#pragma once

// The sync file in the application folder of the user's OneDrive, over Microsoft Graph: sign-in with the
// authorization-code flow and PKCE in the system browser, the redirect through the program's deep links, the
// tokens in secure storage, their refresh, the account label, and a download with the file's entity tag with an
// upload refused when the file changed.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/cloud/cloud_request_policy.h"
#include "app/services/cloud/cloud_service_config.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/i_cloud_auth_service.h"
#include "platform/net/http_client.h"
#include "platform/state/provider.h"

namespace kv {

class Clock;
class PreferencesStore;
class SecureKeyValueStore;
class TimerFactory;

class CounterNotifier : public StateNotifier<int> {
 public:
  CounterNotifier() : StateNotifier(0) {}
  void raise() { setState(state() + 1); }
};

// Everything the store reaches outside the process; tests put fakes in.
struct CloudStoreEdges {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TimerFactory> timers;
  // Secure storage; called at each use, so start-up may install it after the store is made.
  std::function<SecureKeyValueStore&()> storage;
  // Where a store keeps the marker of a sign-out not yet finished; none keeps no marker.
  std::function<PreferencesStore&()> preferences;
  // A new client per request.
  std::function<std::unique_ptr<net::HttpClient>()> httpClient;
  // Opens an address in the system browser; false when it could not.
  std::function<bool(const QUrl&)> openBrowser;
  // The next deep link of the program's scheme that `accept` takes, within 180 s; DeepLinkTimeoutException else.
  std::function<QCoro::Task<QString>(std::function<bool(const QString&)> accept)> waitForLink;
  CloudSleep sleep;
};

class OneDriveService : public VersionedCloudStorage, public CloudSessionProblemSource {
 public:
  static inline const QString kAccessTokenKey = QStringLiteral("onedrive_access_token");
  static inline const QString kRefreshTokenKey = QStringLiteral("onedrive_refresh_token");
  static inline const QString kExpiresAtKey = QStringLiteral("onedrive_expires_at");
  static inline const QString kAccountLabelKey = QStringLiteral("onedrive_account_label");
  // A preference set while a sign-out has entries left in secure storage.
  static inline const QString kSignOutPendingKey = QStringLiteral("onedrive_sign_out_pending");
  static inline const QString kScopes = QStringLiteral("Files.ReadWrite.AppFolder offline_access User.Read");
  static inline const QString kRedirectUri = QStringLiteral("kestravin://onedrive-auth");
  static inline const QString kFilePath = QStringLiteral("/v1.0/me/drive/special/approot:/kestravin_sync.enc");
  static constexpr qint64 kRequestTimeoutMs = 30'000;
  static constexpr qint64 kTransferTimeoutMs = 180'000;
  static constexpr qint64 kRefreshMarginMs = 120'000;

  OneDriveService(CloudServiceConfig config, CloudStoreEdges edges);

  QCoro::Task<> connect();
  QCoro::Task<> restoreSession();
  QCoro::Task<> ensureAuthorized() override;
  // Forgets the session and deletes every stored entry, each tried even after a refusal. One left behind keeps
  // the marker, so the next restore deletes it instead of signing back in; the first refusal is then rethrown.
  QCoro::Task<> disconnect();

  bool isSignedIn() const override { return accessToken_.has_value() && refreshToken_.has_value(); }
  std::optional<QString> connectedAccountLabel() const override { return accountLabel_; }
  std::optional<CloudProvider> cloudProvider() const override { return CloudProvider::oneDrive; }
  OptionalTextNotifier& sessionProblem() override { return sessionProblem_; }
  OptionalTextNotifier& accountLabelNotifier() { return accountLabelNotifier_; }
  CounterNotifier& sessionRevision() { return sessionRevision_; }
  bool isConfigured() const { return config_.oneDriveClientId.has_value(); }

  QCoro::Task<std::optional<QString>> downloadBackup() override;
  QCoro::Task<VersionedBackup> downloadBackupWithVersion() override;
  QCoro::Task<> uploadBackup(QString content) override;
  QCoro::Task<> uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) override;

  // For tests: the expiry in milliseconds since the epoch.
  std::optional<qint64> expiresAtMs() const { return expiresAtMs_; }

 private:
  struct Tokens {
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::optional<qint64> expiresAtMs;
  };

  QUrl graph(const QString& pathAndQuery) const;
  QUrl tokenUrl() const;
  QCoro::Task<net::HttpResponse> _send(net::HttpRequest request);
  QCoro::Task<net::HttpResponse> _sendBusy(net::HttpRequest request, QString label);
  // With the bearer token; on 401 a quiet refresh and one resend.
  QCoro::Task<net::HttpResponse> _authorized(net::HttpRequest request, std::optional<QString> busyLabel);
  QCoro::Task<> _completeSignIn(QString code, QString verifier);
  Tokens _parseTokenAnswer(const QByteArray& body) const;
  QCoro::Task<> _writeTokens(Tokens tokens);
  QCoro::Task<bool> _refresh(bool raise);
  QCoro::Task<> _saveAfterRefresh();
  // The label and whether the profile answered.
  QCoro::Task<std::pair<std::optional<QString>, bool>> _readProfile();
  QCoro::Task<> _rereadProfile();
  // Deletes every stored entry; the first refusal, if any. Clears the marker only when all are gone.
  struct Cleared {
    std::exception_ptr firstRefusal;
  };
  QCoro::Task<Cleared> _clearStored();
  void _setSignOutPending(bool pending);
  bool _signOutPending() const;
  QCoro::Task<> _upload(QString content, bool conditional, std::optional<QString> expectedVersion);
  qint64 nowMs() const;

  CloudServiceConfig config_;
  CloudStoreEdges edges_;
  std::optional<QString> accessToken_;
  std::optional<QString> refreshToken_;
  std::optional<qint64> expiresAtMs_;
  std::optional<QString> accountLabel_;
  bool tokensUnsaved_ = false;
  bool unsavedRetried_ = false;
  bool profileSettled_ = false;
  int epoch_ = 0;
  OptionalTextNotifier sessionProblem_;
  OptionalTextNotifier accountLabelNotifier_;
  CounterNotifier sessionRevision_;
};

class MicrosoftSignInException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const Provider<OneDriveService> oneDriveServiceProvider;

}  // namespace kv
