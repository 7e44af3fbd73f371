/*
 * Signs the user in to Google on the desktop, keeps the tokens in the secure store, restores them
 * at start and removes them at sign-out. A session client refreshes and attaches the access token;
 * a watching wrapper around it reports refusals and acceptances back to the service. Asynchronous
 * work captures generation_, which each install and sign-out raises, and compares it after
 * waiting, so a result from a replaced session is dropped. Credential saves and clears go through
 * queue_, so they don't interleave. Start-up must settle an unfinished sign-out and discard
 * another client's tokens before it restores a session.
 */
#include "app/services/cloud/windows_cloud_auth_service.h"

#include <QDateTime>
#include <QTimeZone>

#include "app/services/sync/sync_failure_code.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/oauth_pkce.h"
#include "app/state/error_type_name.h"
#include "platform/async/clock.h"
#include "platform/async/uncaught_errors.h"
#include "platform/crypto/base64.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

namespace {

// The UTC spec makes the text end in "Z", which _restoreSavedSession relies on when it reads the
// expiry back: 0 becomes "1970-01-01T00:00:00.000Z". Formatted as local time it would carry no
// zone, parse as local, and be rejected there.
QString utcIso(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

void logLine(const QString& text) { log::print(QStringLiteral("WindowsCloudAuthService: ") + text); }

QString outcomeName(CloudSignOutCleanup outcome) {
  switch (outcome) {
    case CloudSignOutCleanup::complete: return QStringLiteral("complete");
    case CloudSignOutCleanup::partial: return QStringLiteral("partial");
    case CloudSignOutCleanup::sessionKept: return QStringLiteral("sessionKept");
  }
  return {};
}

// Runs on its own, never awaited: it keeps what it needs, so it may outlive the sign-out that started it.
QCoro::Task<> revokeAtGoogle(CloudStoreEdges edges, QUrl endpoint, QString refreshToken) {
  try {
    net::HttpRequest request = formPost(endpoint, {{QStringLiteral("token"), refreshToken}}, WindowsCloudAuthService::kRevokeTimeoutMs);
    std::unique_ptr<net::HttpClient> client = edges.httpClient();
    auto sending = client->send(std::move(request));
    const net::HttpResponse response = co_await std::move(sending);
    // A refusal by the server is only logged. Local sign-out doesn't depend on this answer, and
    // nobody awaits the coroutine to receive an error.
    if (response.status != 200) logLine(QStringLiteral("token revocation answered HTTP %1").arg(response.status));
  } catch (...) {
    logLine(QStringLiteral("token revocation failed (%1)").arg(currentErrorTypeName()));
  }
}

}  // namespace

// --- The session's client ---

GoogleSessionClient::GoogleSessionClient(CloudServiceConfig config, CloudStoreEdges edges,
                                         GoogleCredentials credentials)
    : config_(std::move(config)), edges_(std::move(edges)), credentials_(std::move(credentials)) {}

// Trades the refresh token for a new access token and changes credentials_ only once the reply has
// been accepted. A failed refresh therefore leaves the old credentials in place and throws
// OAuthRequestException, which WatchingClient may turn into a sign-in problem.
QCoro::Task<> GoogleSessionClient::_refresh() {
  net::HttpRequest request = formPost(QUrl(config_.googleTokenBase + QStringLiteral("/token")), {{QStringLiteral("client_id"), config_.googleClientId.value_or(QString())},
                           {QStringLiteral("client_secret"), config_.googleClientSecret.value_or(QString())},
                           {QStringLiteral("refresh_token"), credentials_.refreshToken},
                           {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
                                      GoogleLoopbackOAuth::kTokenTimeoutMs);
  std::unique_ptr<net::HttpClient> client = edges_.httpClient();
  auto sending = client->send(std::move(request));
  const net::HttpResponse response = co_await std::move(sending);
  Json body;
  // An unparsable body is tolerated here so that the status check below decides the outcome. An
  // HTML error page, for example, still ends as an OAuthRequestException with its HTTP status
  // rather than as a parse error.
  try {
    body = parseJson(response.body);
  } catch (...) {
  }
  const std::optional<QString> access = body.is_object() ? jsonString(body, "access_token") : std::nullopt;
  if (response.status != 200 || !access || access->isEmpty()) throw OAuthRequestException(response.status, body);
  credentials_.accessToken = *access;
  // The lifetime is in seconds and the clock in milliseconds: an expires_in of 3599 puts the
  // expiry 3,599,000 ms from now. A reply without a usable number counts as one hour.
  const qint64 seconds =
      jsonInt(body, "expires_in").value_or(static_cast<qint64>(jsonDouble(body, "expires_in").value_or(3600)));
  credentials_.expiresAtMs = edges_.clock->nowMs() + seconds * 1000;
  // Google may leave refresh_token out of a refresh reply. The one already held must then stay, or
  // the next refresh would have nothing to send.
  if (const auto refresh = jsonString(body, "refresh_token"); refresh && !refresh->isEmpty()) {
    credentials_.refreshToken = *refresh;
  }
  // Called after all fields are updated, so the listener receives a complete set, including a
  // replaced refresh token. _install uses this hook to save the set.
  if (onCredentials) onCredentials(credentials_);
}

// Sends one request with a bearer token, refreshing first when the expiry has been reached.
// Equality counts as expired. A 401 is returned like any other response and isn't retried here;
// the wrapper interprets it.
QCoro::Task<net::HttpResponse> GoogleSessionClient::send(net::HttpRequest request) {
  if (closed_) throw std::runtime_error("The Google session was closed");
  if (edges_.clock->nowMs() >= credentials_.expiresAtMs) {
    auto refreshing = _refresh();
    co_await std::move(refreshing);
  }
  request.headers.append({"Authorization", "Bearer " + credentials_.accessToken.toUtf8()});
  std::unique_ptr<net::HttpClient> client = edges_.httpClient();
  auto sending = client->send(std::move(request));
  net::HttpResponse response = co_await std::move(sending);
  co_return response;
}

// --- The client handed out: it tells the service about refusals and acceptances ---

class WindowsCloudAuthService::WatchingClient : public AuthorizedHttpClient {
 public:
  // The raw owner pointer is usable only while alive_ hasn't expired, because a caller may hold
  // this client longer than the service exists. The generation ties its reports to the session it
  // was made for.
  WatchingClient(std::shared_ptr<GoogleSessionClient> session, WindowsCloudAuthService* owner, int generation)
      : session_(std::move(session)), owner_(owner), alive_(owner->alive_), generation_(generation) {}

  // Forwards to the session and reports what the result says about the sign-in, without altering
  // the response or the exception. The caller must keep this client alive until the send finishes,
  // since its members are read again after the await.
  QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override {
    std::shared_ptr<GoogleSessionClient> session = session_;
    std::optional<QString> refusal;
    net::HttpResponse response;
    std::exception_ptr failure;
    try {
      auto sending = session->send(std::move(request));
      response = co_await std::move(sending);
    } catch (const OAuthRequestException&) {
      failure = std::current_exception();
      const QString code = syncFailureCode(failure);
      // Only codes that call for a new sign-in become a refusal. Other failures, such as a dropped
      // connection, pass through to the caller and leave the published problem unchanged.
      if (needsSignInAgain(code)) refusal = code;
    } catch (...) {
      failure = std::current_exception();
    }
    // Checked after the await, because the service may have been destroyed while the request was
    // under way.
    const bool live = !alive_.expired();
    if (failure) {
      if (refusal && live) owner_->_onRefused(*refusal, generation_);
      std::rethrow_exception(failure);
    }
    // A 401 marks the session refused, and a status below 400 clears an earlier refusal. Anything
    // else, such as 403 or 503, proves neither and changes nothing.
    if (live && response.status == 401) {
      owner_->_onRefused(QStringLiteral("drive-401"), generation_);
    } else if (live && response.status < 400) {
      owner_->_onAccepted(generation_);
    }
    co_return response;
  }

 private:
  std::shared_ptr<GoogleSessionClient> session_;
  WindowsCloudAuthService* owner_;
  std::weak_ptr<bool> alive_;
  int generation_;
};

// --- The service ---

WindowsCloudAuthService::WindowsCloudAuthService(Setup setup)
    : config_(setup.config), edges_(setup.edges), setup_(std::move(setup)) {}

// Returns a trimmed address, or nothing if it is missing, blank or equal to kGoogleAccount. That
// constant is the label shown when no address is known, so it must not be taken for a real one.
std::optional<QString> WindowsCloudAuthService::_knownEmail(const std::optional<QString>& email) {
  if (!email) return std::nullopt;
  const QString trimmed = email->trimmed();
  if (trimmed.isEmpty() || trimmed == kGoogleAccount) return std::nullopt;
  return trimmed;
}

// Reads the email claim from the second dot-separated part of the token, which holds the claims as
// base64url JSON. A token with fewer than two parts gives nothing; undecodable content is logged
// and also gives nothing, so _connectOnce falls back to asking Drive.
std::optional<QString> WindowsCloudAuthService::_extractEmailFromIdToken(const std::optional<QString>& idToken) {
  if (!idToken) return std::nullopt;
  const QStringList parts = idToken->split(u'.');
  if (parts.size() < 2) return std::nullopt;
  try {
    const auto bytes = crypto::fromBase64Url(QStringView(parts[1]).trimmed());
    if (!bytes) throw std::invalid_argument("not base64url");
    const QByteArray utf8(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    const Json claims = parseJson(utf8);
    if (!claims.is_object()) throw std::invalid_argument("not an object");
    return jsonString(claims, "email");
  } catch (...) {
    logLine(QStringLiteral("decode idToken error (%1)").arg(currentErrorTypeName()));
  }
  return std::nullopt;
}

// One problem is published at a time, in order of precedence: refusal, then failed restore, then
// failed save. Once a refusal is cleared, a save problem that still stands becomes visible again.
// Call this after changing any of the three.
void WindowsCloudAuthService::_publishProblem() {
  sessionProblem_.set(refusal_ ? refusal_ : restoreProblem_ ? restoreProblem_ : saveProblem_);
}

void WindowsCloudAuthService::_onRefused(const QString& code, int generation) {
  // Reports from a replaced session are ignored, and so is a repeat of the same code, so a burst
  // of failing requests logs and publishes once.
  if (generation != generation_ || refusal_ == code) return;
  logLine(QStringLiteral("Google refused the session (%1)").arg(code));
  refusal_ = code;
  _publishProblem();
}

void WindowsCloudAuthService::_onAccepted(int generation) {
  if (generation != generation_ || !refusal_) return;
  refusal_.reset();
  _publishProblem();
}

// Makes the client the current session and returns its generation, which callers keep to detect a
// later replacement. The old session is detached from its save hook before it is closed, so a
// refresh still running in it can't start a save.
int WindowsCloudAuthService::_install(std::shared_ptr<GoogleSessionClient> client) {
  const int generation = ++generation_;
  if (session_) {
    session_->onCredentials = {};
    session_->close();
  }
  session_ = client;
  watching_ = std::make_shared<WatchingClient>(client, this, generation);
  std::weak_ptr<bool> alive = alive_;
  // Runs after each token refresh. The weak pointer guards against a session that outlives the
  // service, and email_ is read at call time because callers set it only after _install returns.
  client->onCredentials = [this, alive, generation](const GoogleCredentials& credentials) {
    if (alive.expired()) return;
    startDetached(_saveCredentials(credentials, email_, generation));
  };
  return generation;
}

// Queues the write instead of running it directly, so it can't mix its entries with those of
// another save or a sign-out clear. The lambda captures copies, as the job may start later.
QCoro::Task<> WindowsCloudAuthService::_saveCredentials(GoogleCredentials credentials, std::optional<QString> email,
                                                        int generation, bool isRetry) {
  std::function<QCoro::Task<>()> job = [this, credentials, email, generation, isRetry] {
    return _writeCredentials(credentials, email, generation, isRetry);
  };
  auto queued = queue_.run<void>(std::move(job));
  co_await std::move(queued);
}

// Writes one credential set to the store. Failures don't reach the caller: they are recorded in
// unsaved_ and saveProblem_, so a sign-in still works in memory when the store refuses it.
QCoro::Task<> WindowsCloudAuthService::_writeCredentials(GoogleCredentials credentials, std::optional<QString> email,
                                                         int generation, bool isRetry) {
  // The job may have waited in the queue while the user signed out or in again. Writing then would
  // put old tokens back.
  if (generation != generation_) co_return;
  // True until a write for this generation has succeeded. With savedGeneration_ at 4 and
  // generation 5, the old entries are deleted first; later refreshes of generation 5 skip that.
  // After a failed first write it stays true, so the retry deletes again.
  const bool first = savedGeneration_ != generation;
  std::exception_ptr failure;
  try {
    SecureKeyValueStore& store = storage();
    if (first) {
      // Nothing of an earlier account may survive beside the new tokens.
      for (const QString& key : {kExpiresAtKey, kAccessTokenKey, kUserEmailKey}) {
        auto deleting = store.delete_(key);
        co_await std::move(deleting);
      }
    }
    // An empty refresh token is not written, so it can't overwrite a usable one.
    if (!credentials.refreshToken.isEmpty()) {
      auto writing = store.write(kRefreshTokenKey, credentials.refreshToken);
      co_await std::move(writing);
    }
    auto writingId = store.write(kClientIdKey, config_.googleClientId.value_or(QString()));
    co_await std::move(writingId);
    auto writingAccess = store.write(kAccessTokenKey, credentials.accessToken);
    co_await std::move(writingAccess);
    // Written after the access token. If the first save stops between the two, the store has no
    // expiry, and a restore treats the access token as expired and refreshes it.
    auto writingExpiry = store.write(kExpiresAtKey, utcIso(credentials.expiresAtMs));
    co_await std::move(writingExpiry);
    if (email && !email->isEmpty()) {
      auto writingEmail = store.write(kUserEmailKey, email);
      co_await std::move(writingEmail);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString code = credentialStoreFailureCode(failure);
    logLine(QStringLiteral("could not save the Google sign-in (%1)").arg(code));
    // A failure of a replaced session is logged but not kept, since retrying it would serve an
    // account no longer in use.
    if (generation == generation_) {
      unsaved_ = UnsavedSession{credentials, email, generation, isRetry};
      saveProblem_ = code;
      _publishProblem();
    }
    co_return;
  }
  // Checked again because a sign-out may have come during the writes. Going on would remove the
  // marker it has just set, and the next start would no longer know to finish the clearing.
  if (generation != generation_) co_return;
  savedGeneration_ = generation;
  // A completed first save replaces whatever an earlier sign-out left behind. If the marker
  // stayed, the next start would delete these new tokens.
  if (first) _setSignOutPending(std::nullopt);
  unsaved_.reset();
  if (saveProblem_) {
    saveProblem_.reset();
    _publishProblem();
  }
}

// Gives a failed save one more try when the session is next used. isRetry is set before the await
// so that overlapping callers don't retry too, and it travels with the save so that a second
// failure isn't retried either.
QCoro::Task<> WindowsCloudAuthService::_retryUnsavedOnce() {
  if (!unsaved_ || unsaved_->isRetry || unsaved_->generation != generation_) co_return;
  unsaved_->isRetry = true;
  // A copy is needed because the save resets or replaces unsaved_ while it runs.
  const UnsavedSession again = *unsaved_;
  auto saving = _saveCredentials(again.credentials, again.email, again.generation, true);
  co_await std::move(saving);
}

// A secret already in the configuration wins over the stored one, and without a client id nothing
// is read. It must run before a GoogleSessionClient is built, because that client receives config_
// at construction.
QCoro::Task<> WindowsCloudAuthService::_loadClientSecret() {
  if (config_.googleClientSecret || !config_.googleClientId) co_return;
  auto reading = storage().read(CloudServiceConfig::kGoogleClientSecretKey);
  std::optional<QString> secret = co_await std::move(reading);
  if (secret && !secret->isEmpty()) config_.googleClientSecret = secret;
}

// The start-up work runs once. Later calls wait for the same Completion, which is never reset, so
// a failed restore isn't attempted again by calling this a second time. Errors are logged, not
// thrown, and waiters are released either way.
QCoro::Task<> WindowsCloudAuthService::initialize() {
  if (initialized_) {
    std::shared_ptr<Completion> running = initialized_;
    co_await *running;
    co_return;
  }
  auto done = std::make_shared<Completion>();
  initialized_ = done;
  try {
    auto starting = _initializeOnce();
    co_await std::move(starting);
  } catch (...) {
    logLine(QStringLiteral("initialize error (%1)").arg(currentErrorTypeName()));
  }
  done->complete();
}

QCoro::Task<> WindowsCloudAuthService::_initializeOnce() {
  if (session_) {
    logLine(QStringLiteral("signed in before the restore; keeping that session."));
    co_return;
  }
  // Captured before the first await, so every later step can tell whether a sign-in or sign-out
  // overtook the start-up.
  const int generation = generation_;
  auto finishing = _finishPendingSignOut(generation);
  const bool pending = co_await std::move(finishing);
  // A start that found a sign-out marker restores nothing, even if the cleanup was incomplete,
  // because leftover tokens must not sign the user in again.
  if (pending) co_return;
  try {
    // Runs before the configuration check, so tokens of another client are removed even when no
    // client is configured now. A failure isn't fatal: _restoreSavedSession compares the client id
    // again before using any token.
    auto discarding = _discardForeignClientTokens(generation);
    co_await std::move(discarding);
  } catch (...) {
    logLine(QStringLiteral("could not check stored Google tokens (%1)").arg(currentErrorTypeName()));
  }
  auto loading = _loadClientSecret();
  co_await std::move(loading);
  if (!isConfigured()) {
    logLine(QStringLiteral("Google Drive disabled (desktop OAuth client not configured)."));
    co_return;
  }
  auto restoring = _restoreSavedSession(generation);
  co_await std::move(restoring);
}

QCoro::Task<> WindowsCloudAuthService::_discardForeignClientTokens(int generation) {
  auto readingId = storage().read(kClientIdKey);
  const std::optional<QString> storedId = co_await std::move(readingId);
  bool present = storedId.has_value();
  // A refresh token stored without a client id can't be matched to a client, so it counts as
  // foreign once a client id is configured.
  if (!present) {
    auto readingRefresh = storage().read(kRefreshTokenKey);
    const std::optional<QString> refresh = co_await std::move(readingRefresh);
    present = refresh.has_value();
  }
  if (generation != generation_) co_return;
  if (!present || storedId == config_.googleClientId) co_return;
  logLine(QStringLiteral("removing Google tokens issued to another OAuth client."));
  // The inner lambda captures nothing and receives its values as parameters, which are copied into
  // the coroutine frame. Captures would live in the closure object, which may be gone when the
  // coroutine resumes.
  std::function<QCoro::Task<>()> job = [this, generation]() -> QCoro::Task<> { return [](WindowsCloudAuthService* self, int g) -> QCoro::Task<> {
      if (g != self->generation_) co_return;
      auto clearing = self->_clearStoredCredentials();
      const Cleanup cleanup = co_await std::move(clearing);
      if (cleanup.outcome != CloudSignOutCleanup::complete) throw std::runtime_error("stored Google tokens not cleared");
    }(this, generation); };
  auto queued = queue_.run<void>(std::move(job));
  co_await std::move(queued);
}

// Rebuilds a session from the store without contacting Google; the first request refreshes the
// token if needed. A missing refresh token ends quietly as signed out, while an exception is
// published as "no-session".
QCoro::Task<> WindowsCloudAuthService::_restoreSavedSession(int generation) {
  try {
    auto readingId = storage().read(kClientIdKey);
    const std::optional<QString> storedId = co_await std::move(readingId);
    if (generation != generation_) co_return;
    if (storedId != config_.googleClientId) {
      logLine(QStringLiteral("client id mismatch, clearing stale tokens."));
      std::function<QCoro::Task<>()> job = [this, generation]() -> QCoro::Task<> {
        return [](WindowsCloudAuthService* self, int g) -> QCoro::Task<> {
          if (g != self->generation_) co_return;
          auto clearing = self->_clearStoredCredentials();
          co_await std::move(clearing);
        }(this, generation);
      };
      auto queued = queue_.run<void>(std::move(job));
      co_await std::move(queued);
      co_return;
    }
    auto readingRefresh = storage().read(kRefreshTokenKey);
    const std::optional<QString> refresh = co_await std::move(readingRefresh);
    if (!refresh || refresh->isEmpty()) co_return;
    auto readingAccess = storage().read(kAccessTokenKey);
    const std::optional<QString> access = co_await std::move(readingAccess);
    auto readingExpiry = storage().read(kExpiresAtKey);
    const std::optional<QString> expiry = co_await std::move(readingExpiry);
    auto readingEmail = storage().read(kUserEmailKey);
    const std::optional<QString> email = co_await std::move(readingEmail);
    if (generation != generation_) co_return;

    GoogleCredentials credentials;
    credentials.refreshToken = *refresh;
    credentials.accessToken = access.value_or(QString());
    credentials.scopes = GoogleLoopbackOAuth::kScopes;
    // One minute in the past is the default, so a missing access token or a missing or unreadable
    // expiry makes the first send refresh. A valid stored expiry replaces it below.
    credentials.expiresAtMs = edges_.clock->nowMs() - 60'000;
    if (access && !access->isEmpty() && expiry) {
      const QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODateWithMs);
      if (parsed.isValid()) {
        // The client takes only UTC expiries.
        if (parsed.timeSpec() != Qt::UTC) throw std::invalid_argument("expiry is not in UTC");
        credentials.expiresAtMs = parsed.toMSecsSinceEpoch();
      }
    }
    const int installed = _install(std::make_shared<GoogleSessionClient>(config_, edges_, credentials));
    // These tokens came from the store, so the generation counts as saved already. The next
    // refresh then updates the entries without deleting them first.
    savedGeneration_ = installed;
    email_ = _knownEmail(email);
    accountNotifier_.set(email_ ? email_ : std::optional<QString>(kGoogleAccount));
    restoreProblem_.reset();
    _publishProblem();
    logLine(QStringLiteral("Session restored successfully."));
  } catch (...) {
    logLine(QStringLiteral("failed to restore session (%1)").arg(currentErrorTypeName()));
    if (generation == generation_) {
      restoreProblem_ = QStringLiteral("no-session");
      _publishProblem();
    }
  }
}

// Tries the language chosen in the app, then the system language, then "en". A failed read is
// swallowed, since it shouldn't stop a sign-in.
QCoro::Task<QString> WindowsCloudAuthService::_appLanguageCode() {
  try {
    if (setup_.appLanguage) {
      auto reading = setup_.appLanguage();
      const std::optional<QString> stored = co_await std::move(reading);
      if (stored && !stored->isEmpty()) co_return *stored;
    }
  } catch (...) {
  }
  co_return setup_.systemLanguage ? setup_.systemLanguage() : QStringLiteral("en");
}

// Callers that arrive during a sign-in share that attempt and receive the same exception if it
// fails, so only one authorization runs at a time.
QCoro::Task<> WindowsCloudAuthService::connect() {
  if (connecting_) {
    std::shared_ptr<Attempt> attempt = connecting_;
    co_await attempt->done;
    if (attempt->failure) std::rethrow_exception(attempt->failure);
    co_return;
  }
  auto attempt = std::make_shared<Attempt>();
  connecting_ = attempt;
  try {
    auto connecting = _connectOnce();
    co_await std::move(connecting);
  } catch (...) {
    attempt->failure = std::current_exception();
  }
  // The failure is recorded and the slot freed before the waiters wake. A waiter can then read the
  // result and start a fresh attempt instead of joining the finished one.
  if (connecting_ == attempt) connecting_.reset();
  attempt->done.complete();
  if (attempt->failure) std::rethrow_exception(attempt->failure);
}

QCoro::Task<> WindowsCloudAuthService::_connectOnce() {
  std::exception_ptr failure;
  try {
    auto loading = _loadClientSecret();
    co_await std::move(loading);
    if (!isConfigured()) throw CloudNotConfiguredException();
    auto languageTask = _appLanguageCode();
    const QString language = co_await std::move(languageTask);
    std::function<void()> onAnswer = setup_.bringToFront;
    GoogleLoopbackOAuth oauth(config_, edges_, language, onAnswer);
    auto authorizing = oauth.authorize();
    const GoogleCredentials credentials = co_await std::move(authorizing);
    auto client = std::make_shared<GoogleSessionClient>(config_, edges_, credentials);
    // Installed only after authorization succeeded, so a cancelled or failed sign-in leaves the
    // existing session untouched. The resets that follow drop problems and unsaved tokens of the
    // previous session.
    const int generation = _install(client);
    email_.reset();
    refusal_.reset();
    restoreProblem_.reset();
    saveProblem_.reset();
    unsaved_.reset();
    _publishProblem();
    signOutLeftover_.set(std::nullopt);
    std::optional<QString> email = _knownEmail(_extractEmailFromIdToken(credentials.idToken));
    if (!email) {
      // Shows the account as connected under the generic label while the address is looked up over
      // the network.
      accountNotifier_.set(kGoogleAccount);
      auto fetching = _fetchEmailFromDrive();
      email = _knownEmail(co_await std::move(fetching));
    }
    // The lookup may have taken long enough for a sign-out or another sign-in; its address must
    // not be attached to that newer state.
    if (generation != generation_) co_return;
    email_ = email;
    accountNotifier_.set(email ? email : std::optional<QString>(kGoogleAccount));
    // Takes the credentials from the client, not from the authorization result, because the Drive
    // lookup may have refreshed them in the meantime.
    auto saving = _saveCredentials(client->credentials(), email, generation);
    co_await std::move(saving);
    logLine(QStringLiteral("Connected successfully."));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logLine(QStringLiteral("connect failed (%1)").arg(currentErrorTypeName()));
    std::rethrow_exception(failure);
  }
}

// Asks Drive for the account's address through the watched client, so a 401 here already marks the
// session refused. Any failure is logged and returns nothing, and the sign-in continues with the
// generic label.
QCoro::Task<std::optional<QString>> WindowsCloudAuthService::_fetchEmailFromDrive() {
  try {
    std::shared_ptr<AuthorizedHttpClient> client = watching_;
    if (!client) co_return std::nullopt;
    net::HttpRequest request;
    request.url = QUrl(config_.googleApisBase + QStringLiteral("/drive/v3/about?fields=user(emailAddress)"));
    request.maxBodyBytes = 1 << 20;
    auto sending = client->send(std::move(request));
    const net::HttpResponse response = co_await std::move(sending);
    if (response.status != 200) throw DriveRequestException(response.status, {});
    const Json about = parseJson(response.body);
    if (about.is_object() && about.contains("user")) co_return jsonString(about["user"], "emailAddress");
  } catch (...) {
    logLine(QStringLiteral("about.get email error (%1)").arg(currentErrorTypeName()));
  }
  co_return std::nullopt;
}

QCoro::Task<> WindowsCloudAuthService::silentConnect() {
  if (session_) co_return;
  auto starting = initialize();
  co_await std::move(starting);
}

// The result is read after the waits, so a sign-out during them yields false. An existing session
// also gets its one save retry here.
QCoro::Task<bool> WindowsCloudAuthService::hasSilentAuthorization() {
  auto silent = silentConnect();
  co_await std::move(silent);
  if (session_) {
    auto retrying = _retryUnsavedOnce();
    co_await std::move(retrying);
  }
  co_return isSignedIn();
}

// Tries the silent restore first and throws if there is still no session. getAuthenticatedClient
// takes the same steps but answers with a null pointer instead.
QCoro::Task<> WindowsCloudAuthService::ensureAuthorized() {
  if (!session_) {
    auto silent = silentConnect();
    co_await std::move(silent);
  }
  if (!session_) throw GoogleDriveNotConnectedException();
  auto retrying = _retryUnsavedOnce();
  co_await std::move(retrying);
}

QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> WindowsCloudAuthService::getAuthenticatedClient() {
  if (!session_) {
    auto silent = silentConnect();
    co_await std::move(silent);
  }
  if (!session_) co_return std::shared_ptr<AuthorizedHttpClient>();
  auto retrying = _retryUnsavedOnce();
  co_await std::move(retrying);
  // Read after the retry, so the caller gets the client that is current now, or null if a sign-out
  // happened while waiting.
  std::shared_ptr<AuthorizedHttpClient> client = watching_;
  co_return client;
}

// --- Sign-out ---

QCoro::Task<> WindowsCloudAuthService::disconnect() {
  auto signingOut = signOut();
  co_await std::move(signingOut);
}

// The marker lives in the preferences, apart from the secure store whose deletions may fail. An
// error is only logged, so a sign-out isn't stopped by it.
void WindowsCloudAuthService::_setSignOutPending(std::optional<QString> value) {
  try {
    PreferencesStore& preferences = setup_.preferences();
    if (value) {
      preferences.setString(kSignOutPendingKey, *value);
    } else {
      preferences.remove(kSignOutPendingKey);
    }
  } catch (...) {
    logLine(QStringLiteral("sign-out flag not saved (%1)").arg(currentErrorTypeName()));
  }
}

QCoro::Task<WindowsCloudAuthService::Cleanup> WindowsCloudAuthService::_clearStoredCredentials() {
  // Every entry is tried even after a refusal, so one stubborn entry leaves only itself behind.
  Cleanup cleanup;
  bool refreshKept = false;
  bool anyKept = false;
  for (const QString& key : {kRefreshTokenKey, kClientIdKey, kAccessTokenKey, kExpiresAtKey, kUserEmailKey}) {
    std::exception_ptr failure;
    try {
      auto deleting = storage().delete_(key);
      co_await std::move(deleting);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    // Keeps the code of the first failure only, while the outcome depends on which entries stayed.
    // If just the email entry fails the result is partial; if the refresh token fails it is
    // sessionKept, because a session could be restored from it.
    if (!anyKept) cleanup.code = credentialStoreFailureCode(failure);
    anyKept = true;
    if (key == kRefreshTokenKey) refreshKept = true;
  }
  cleanup.outcome = refreshKept ? CloudSignOutCleanup::sessionKept
                                : anyKept ? CloudSignOutCleanup::partial : CloudSignOutCleanup::complete;
  co_return cleanup;
}

QCoro::Task<WindowsCloudAuthService::Cleanup> WindowsCloudAuthService::_clearAndSettleSignOut(
    std::optional<QString> refreshToken) {
  auto clearing = _clearStoredCredentials();
  const Cleanup cleanup = co_await std::move(clearing);
  // The marker stays until every entry is gone, so the next start finishes the job before restoring anything.
  if (cleanup.outcome == CloudSignOutCleanup::complete) {
    _setSignOutPending(std::nullopt);
  } else {
    // The stored text is the failure code, but _finishPendingSignOut tests only whether the marker
    // exists.
    _setSignOutPending(cleanup.code.value_or(QStringLiteral("pending")));
  }
  // Starts whatever the local outcome was, and detached, so sign-out doesn't wait for the network.
  // Cleanup retries pass no token and therefore skip it.
  if (refreshToken && !refreshToken->isEmpty()) {
    startDetached(revokeAtGoogle(edges_, QUrl(config_.googleTokenBase + QStringLiteral("/revoke")), *refreshToken));
  }
  co_return cleanup;
}

void WindowsCloudAuthService::_reportSignOutCleanup(const Cleanup& cleanup, int generation) {
  if (!cleanup.code) {
    logLine(QStringLiteral("Disconnected and cleared tokens."));
  } else {
    logLine(QStringLiteral("sign-out left stored entries (%1, %2)").arg(outcomeName(cleanup.outcome), *cleanup.code));
  }
  if (generation == generation_) {
    // Only a kept refresh token is published as a leftover. After a partial cleanup the marker
    // alone remains, and the next start works from it.
    signOutLeftover_.set(cleanup.outcome == CloudSignOutCleanup::sessionKept ? cleanup.code : std::nullopt);
  }
}

// Ends the session in memory before its first await, so callers see the signed-out state at once,
// then clears the store through the queue. It also runs without a session, to remove entries that
// are still stored.
QCoro::Task<CloudSignOutCleanup> WindowsCloudAuthService::signOut() {
  // Copied before the session is dropped, because the revocation needs it afterwards.
  const std::optional<QString> refreshToken =
      session_ ? std::optional<QString>(session_->credentials().refreshToken) : std::nullopt;
  // Raised first, so saves already queued and requests still running for the old session become
  // stale and can't store tokens or publish problems.
  ++generation_;
  if (session_) {
    session_->onCredentials = {};
    session_->close();
  }
  session_.reset();
  watching_.reset();
  email_.reset();
  accountNotifier_.set(std::nullopt);
  refusal_.reset();
  restoreProblem_.reset();
  saveProblem_.reset();
  unsaved_.reset();
  _publishProblem();
  const int generation = generation_;
  // Set before waiting on the queue. If the process ends before the entries are deleted, the next
  // start finds the marker and finishes the clearing.
  _setSignOutPending(QStringLiteral("pending"));
  std::function<QCoro::Task<Cleanup>()> job = [this, refreshToken] { return _clearAndSettleSignOut(refreshToken); };
  auto queued = queue_.run<Cleanup>(std::move(job));
  const Cleanup cleanup = co_await std::move(queued);
  _reportSignOutCleanup(cleanup, generation);
  co_return cleanup.outcome;
}

// Returns nothing if another sign-in or sign-out came first. The check sits inside the job, since
// the state may change while it waits, and clearing then could delete a new account's tokens.
QCoro::Task<std::optional<WindowsCloudAuthService::Cleanup>> WindowsCloudAuthService::_queueSettleIfCurrent(
    int generation) {
  std::function<QCoro::Task<std::optional<Cleanup>>()> job = [this, generation] {
    return [](WindowsCloudAuthService* self, int g) -> QCoro::Task<std::optional<Cleanup>> {
      if (g != self->generation_) co_return std::nullopt;
      auto settling = self->_clearAndSettleSignOut(std::nullopt);
      std::optional<Cleanup> cleanup = co_await std::move(settling);
      co_return cleanup;
    }(this, generation);
  };
  auto queued = queue_.run<std::optional<Cleanup>>(std::move(job));
  std::optional<Cleanup> cleanup = co_await std::move(queued);
  co_return cleanup;
}

// Returns true when a marker was found, whether or not the cleanup ran or succeeded. An unreadable
// marker is logged and treated as absent.
QCoro::Task<bool> WindowsCloudAuthService::_finishPendingSignOut(int generation) {
  std::optional<QString> pending;
  try {
    pending = setup_.preferences().getString(kSignOutPendingKey);
  } catch (...) {
    logLine(QStringLiteral("sign-out flag not readable (%1)").arg(currentErrorTypeName()));
  }
  if (!pending) co_return false;
  logLine(QStringLiteral("finishing an earlier sign-out before any restore."));
  auto queued = _queueSettleIfCurrent(generation);
  const std::optional<Cleanup> ran = co_await std::move(queued);
  if (ran) _reportSignOutCleanup(*ran, generation);
  co_return true;
}

// Repeats the clearing after a sign-out that left the refresh token stored. With a session present
// there is nothing to clear, since those entries now belong to the new sign-in, so only the notice
// is dropped.
QCoro::Task<CloudSignOutCleanup> WindowsCloudAuthService::retrySignOutCleanup() {
  if (session_) {
    signOutLeftover_.set(std::nullopt);
    co_return CloudSignOutCleanup::complete;
  }
  if (!signOutLeftover_.state()) co_return CloudSignOutCleanup::complete;
  const int generation = generation_;
  auto queued = _queueSettleIfCurrent(generation);
  const std::optional<Cleanup> ran = co_await std::move(queued);
  // The retry was overtaken by a newer sign-in or sign-out, which handles the stored entries
  // itself.
  if (!ran) co_return CloudSignOutCleanup::complete;
  _reportSignOutCleanup(*ran, generation);
  co_return ran->outcome;
}

}  // namespace kv
