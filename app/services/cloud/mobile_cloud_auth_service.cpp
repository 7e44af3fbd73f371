/*
 * Keeps the Google account of the session and hands out clients that act for it. The account
 * changes through the platform's sign-in events and through the connect, restore and disconnect
 * calls, and each change goes through one setter that also updates the notifier. A saved flag
 * remembers across starts that the user connected, and decides whether initialization tries a
 * silent restore. Subscribing to the events happens in initialize, which both connect methods run
 * first.
 */
#include "app/services/cloud/mobile_cloud_auth_service.h"

#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

namespace kv {

namespace {

// A client that asks the platform for the account's current authorization before each request.
class PlatformAuthorizedClient : public AuthorizedHttpClient {
 public:
  PlatformAuthorizedClient(std::shared_ptr<GoogleSignInPlatform> platform, GoogleAccount account,
                           std::function<std::unique_ptr<net::HttpClient>()> httpClient)
      : platform_(std::move(platform)), account_(std::move(account)), httpClient_(std::move(httpClient)) {}

  // Asking anew for each request means an authorization withdrawn in the meantime fails here,
  // before anything is sent. The platform's text becomes the header value as it is, so it must
  // already include the scheme.
  QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override {
    auto asking = platform_->existingAuthorization(account_, MobileCloudAuthService::kScopes);
    const std::optional<QString> authorization = co_await std::move(asking);
    if (!authorization) throw GoogleDriveNotConnectedException();
    request.headers.append({"Authorization", authorization->toUtf8()});
    // A fresh client per request, held in this coroutine's frame until the answer has arrived.
    std::unique_ptr<net::HttpClient> client = httpClient_();
    auto sending = client->send(std::move(request));
    net::HttpResponse response = co_await std::move(sending);
    co_return response;
  }

 private:
  std::shared_ptr<GoogleSignInPlatform> platform_;
  GoogleAccount account_;
  std::function<std::unique_ptr<net::HttpClient>()> httpClient_;
};

}  // namespace

MobileCloudAuthService::MobileCloudAuthService(std::shared_ptr<GoogleSignInPlatform> platform,
                                               std::function<PreferencesStore&()> preferences,
                                               std::function<std::unique_ptr<net::HttpClient>()> httpClient,
                                               std::function<QCoro::Task<>(qint64)> sleep)
    : platform_(std::move(platform)),
      preferences_(std::move(preferences)),
      httpClient_(std::move(httpClient)),
      sleep_(std::move(sleep)) {}

std::optional<QString> MobileCloudAuthService::currentUserEmail() const {
  return account_ ? std::optional<QString>(account_->email) : std::nullopt;
}

// The account is replaced before the notifier fires, so a listener that asks for currentUserEmail
// gets the new value.
void MobileCloudAuthService::_setAccount(std::optional<GoogleAccount> account) {
  account_ = std::move(account);
  accountNotifier_.set(currentUserEmail());
}

QCoro::Task<> MobileCloudAuthService::initialize() {
  if (subscribed_) co_return;
  // Set before the first co_await, so a second call can't subscribe twice. Such a call returns at
  // once, even while the first is still restoring the account.
  subscribed_ = true;
  // Connected before the platform starts, so that events raised during its start aren't missed.
  QObject::connect(platform_.get(), &GoogleSignInPlatform::signedIn, this,
                   [this](const GoogleAccount& account) { _setAccount(account); });
  QObject::connect(platform_.get(), &GoogleSignInPlatform::signedOut, this, [this] { _setAccount(std::nullopt); });
  QObject::connect(platform_.get(), &GoogleSignInPlatform::eventError, this, [this](const QString& type) {
    log::print(QStringLiteral("MobileCloudAuthService: auth event error -> ") + type);
    _setAccount(std::nullopt);
  });
  auto starting = platform_->initialize();
  co_await std::move(starting);
  try {
    // A flag that was never saved counts as not connected. A failed restore is only logged,
    // leaving the user signed out but the service usable.
    if (preferences_().getBool(kConnectedKey).value_or(false)) {
      auto attempting = platform_->attemptLightweightAuthentication();
      const std::optional<GoogleAccount> account = co_await std::move(attempting);
      if (account) _setAccount(account);
    }
  } catch (...) {
    log::print(QStringLiteral("MobileCloudAuthService: silent restore error -> ") + currentErrorTypeName());
  }
}

// Unlike the restore in initialize, this tries without looking at the saved flag and lets a
// platform failure reach the caller. Finding no account leaves the current one in place.
QCoro::Task<> MobileCloudAuthService::silentConnect() {
  auto starting = initialize();
  co_await std::move(starting);
  auto attempting = platform_->attemptLightweightAuthentication();
  const std::optional<GoogleAccount> account = co_await std::move(attempting);
  if (account) _setAccount(account);
}

// The account and the flag are set last. When sign-in or the granting of scopes fails, the
// exception leaves before them, and the flag isn't saved for a connection that was never
// completed.
QCoro::Task<> MobileCloudAuthService::connect() {
  auto starting = initialize();
  co_await std::move(starting);
  auto authenticating = platform_->authenticate();
  const GoogleAccount account = co_await std::move(authenticating);
  auto authorizing = platform_->authorizeScopes(account, kScopes, true);
  co_await std::move(authorizing);
  _setAccount(account);
  preferences_().setBool(kConnectedKey, true);
}

// Reports a failed check as false, so a caller can't tell it from a missing authorization except
// by the log.
QCoro::Task<bool> MobileCloudAuthService::hasSilentAuthorization() {
  if (!account_) co_return false;
  try {
    auto asking = platform_->existingAuthorization(*account_, kScopes);
    const std::optional<QString> authorization = co_await std::move(asking);
    co_return authorization.has_value();
  } catch (...) {
    log::print(QStringLiteral("MobileCloudAuthService: silent authorization check failed: ") + currentErrorTypeName());
  }
  co_return false;
}

QCoro::Task<> MobileCloudAuthService::ensureAuthorized() {
  if (!account_) throw GoogleDriveNotConnectedException();
  // Copied so that a sign-out between attempts can't empty the account the step is using.
  const GoogleAccount account = *account_;
  std::shared_ptr<GoogleSignInPlatform> platform = platform_;
  std::function<QCoro::Task<void>()> step = [platform, account] {
    return platform->authorizeScopes(account, kScopes, false);
  };
  auto retrying = _retryOnNetworkError<void>(std::move(step));
  co_await std::move(retrying);
}

// Null when signed out, which the Drive store turns into its "not authorized" error. The client
// gets a copy of the account and stays bound to it even if the service later switches to another.
QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> MobileCloudAuthService::getAuthenticatedClient() {
  if (!account_) co_return std::shared_ptr<AuthorizedHttpClient>();
  co_return std::make_shared<PlatformAuthorizedClient>(platform_, *account_, httpClient_);
}

// Signs out locally even when the platform call fails; that failure is only logged.
QCoro::Task<> MobileCloudAuthService::disconnect() {
  try {
    auto disconnecting = platform_->disconnect();
    co_await std::move(disconnecting);
  } catch (...) {
    log::print(QStringLiteral("MobileCloudAuthService: disconnect error (%1)").arg(currentErrorTypeName()));
  }
  _setAccount(std::nullopt);
  try {
    // Without this the next start would restore the session silently.
    preferences_().setBool(kConnectedKey, false);
  } catch (...) {
    log::print(QStringLiteral("MobileCloudAuthService: connected flag not saved (%1)").arg(currentErrorTypeName()));
  }
}

}  // namespace kv
