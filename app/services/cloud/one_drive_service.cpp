/*
 * Keeps a OneDrive session and moves one sync file over Microsoft Graph. A browser sign-in or a
 * restore from secure storage fills the token members; ensureAuthorized then renews them before
 * they run out, and file requests go through _authorized, which adds the token and refreshes once
 * on a 401. Memory is the working copy and storage follows it, so a failed save after a refresh is
 * noted and tried again rather than ending the session. Because calls suspend while waiting,
 * epoch_ counts sign-ins and sign-outs, letting slower work notice that its session has been
 * replaced. A preference marks a sign-out whose deletions are unfinished, and restoreSession
 * checks it before it reads any token.
 */
#include "app/services/cloud/one_drive_service.h"

#include <QDateTime>
#include <QUrlQuery>

#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/oauth_pkce.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/state/error_type_name.h"
#include "app/services/sync/sync_failure_code.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace kv {

namespace {

// Tries the form with milliseconds first, then the plain one. Unreadable text gives none just like
// missing text, and ensureAuthorized takes a missing expiry as a reason to refresh.
std::optional<qint64> parseLenientTime(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(*text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time.toMSecsSinceEpoch();
}

// Local time is written without an offset, and parseLenientTime reads such text back as local
// time.
QString localIsoTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(Qt::ISODateWithMs); }

// Text of spaces only counts as missing, but a value that passes is returned as it came,
// untrimmed.
std::optional<QString> nonBlank(const Json& object, const char* key) {
  const std::optional<QString> value = jsonString(object, key);
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

}  // namespace

OneDriveService::OneDriveService(CloudServiceConfig config, CloudStoreEdges edges)
    : config_(std::move(config)), edges_(std::move(edges)) {}

qint64 OneDriveService::nowMs() const { return edges_.clock->nowMs(); }

// Path and query arrive as one string, so a caller writes its own "?" and any encoding the query
// needs.
QUrl OneDriveService::graph(const QString& pathAndQuery) const {
  return QUrl(config_.microsoftGraphBase + pathAndQuery, QUrl::TolerantMode);
}

// The "common" tenant serves both personal and work accounts. The code exchange and the refresh
// both post here.
QUrl OneDriveService::tokenUrl() const {
  return QUrl(config_.microsoftLoginBase + QStringLiteral("/common/oauth2/v2.0/token"));
}

QCoro::Task<net::HttpResponse> OneDriveService::_send(net::HttpRequest request) {
  // One client per request: a time-out or failure closes only this request's connection.
  std::unique_ptr<net::HttpClient> client = edges_.httpClient();
  // The client lives in this coroutine's frame and the answer is awaited here; handing the task
  // straight back would destroy the client while the request is still running.
  auto sending = client->send(std::move(request));
  net::HttpResponse response = co_await std::move(sending);
  co_return response;
}

// Wraps _send in the shared retry policy for a busy server, giving it the Retry-After text, the
// status, and the sleep and clock from the edges, so tests can run the waits without real time.
QCoro::Task<net::HttpResponse> OneDriveService::_sendBusy(net::HttpRequest request, QString label) {
  // The request is captured by value and copied for each try, since _send consumes what it is
  // given.
  std::function<QCoro::Task<net::HttpResponse>()> attempt = [this, request] { return _send(request); };
  auto retryAfter = [](const net::HttpResponse& r) -> std::optional<QString> {
    const auto value = r.header("Retry-After");
    return value ? std::optional<QString>(QString::fromLatin1(*value)) : std::nullopt;
  };
  auto status = [](const net::HttpResponse& r) { return r.status; };
  std::shared_ptr<Clock> clock = edges_.clock;
  auto retrying = CloudRequestPolicy::retryBusyServer<net::HttpResponse>(
      std::move(attempt), std::move(label), retryAfter, status, {}, edges_.sleep, [clock] { return clock->nowMs(); });
  net::HttpResponse response = co_await std::move(retrying);
  co_return response;
}

QCoro::Task<net::HttpResponse> OneDriveService::_authorized(net::HttpRequest request,
                                                            std::optional<QString> busyLabel) {
  // At most two rounds: a 401 in round 0 leads to a refresh and round 1, whose answer is returned
  // whatever it is, so a token the server keeps refusing cannot loop.
  for (int round = 0;; ++round) {
    // Each round starts from the untouched request, so the resend carries only the new
    // Authorization header and not the old one beside it.
    net::HttpRequest attempt = request;
    attempt.headers.append({"Authorization", "Bearer " + accessToken_.value_or(QString()).toUtf8()});
    net::HttpResponse response;
    if (busyLabel) {
      auto sending = _sendBusy(std::move(attempt), *busyLabel);
      response = co_await std::move(sending);
    } else {
      auto sending = _send(std::move(attempt));
      response = co_await std::move(sending);
    }
    if (response.status != 401 || round > 0) co_return response;
    auto refreshing = _refresh(false);
    const bool refreshed = co_await std::move(refreshing);
    // Without a new token a resend would fail the same way, so the caller gets the original 401.
    if (!refreshed) co_return response;
  }
}

// Opens the authorize page, waits for the matching deep link and hands its code to
// _completeSignIn. The session in hand is untouched until then, so a cancelled or timed-out
// attempt leaves it working.
QCoro::Task<> OneDriveService::connect() {
  if (!config_.oneDriveClientId) throw CloudNotConfiguredException();
  const QString verifier = makeCodeVerifier();
  const QString challenge = codeChallengeFor(verifier);
  // A second random value, apart from the verifier: the state travels through the browser in the
  // open, while the verifier is sent only to the token endpoint.
  const QString state = makeCodeVerifier();
  QUrl authorize(config_.microsoftLoginBase + QStringLiteral("/common/oauth2/v2.0/authorize"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("client_id"), *config_.oneDriveClientId);
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  query.addQueryItem(QStringLiteral("redirect_uri"), kRedirectUri);
  // Asks for the code in the redirect's query, the part readOAuthRedirect reads; a fragment would
  // not be seen.
  query.addQueryItem(QStringLiteral("response_mode"), QStringLiteral("query"));
  query.addQueryItem(QStringLiteral("scope"), kScopes);
  query.addQueryItem(QStringLiteral("code_challenge"), challenge);
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  // Shows the account chooser even when the browser already has a Microsoft session, so the user
  // can pick another account.
  query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
  query.addQueryItem(QStringLiteral("state"), state);
  authorize.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);

  // Another link of the scheme, or one carrying another state, is not this sign-in's answer: it is ignored and
  // the wait goes on to its limit.
  std::function<bool(const QString&)> accept = [state](const QString& link) {
    const QUrl url(link);
    if (url.host().toLower() != QLatin1String("onedrive-auth")) return false;
    // A link without a state holds none here, and none never equals the expected text.
    return readOAuthRedirect(url).state == state;
  };
  // Listening before the browser opens, so an early redirect is not missed.
  auto waiting = edges_.waitForLink(std::move(accept));
  if (!edges_.openBrowser(authorize)) {
    throw MicrosoftSignInException("Could not launch browser for Microsoft authentication");
  }
  const QString link = co_await std::move(waiting);
  const QString code = readOAuthRedirect(QUrl(link)).code;
  // A refusal such as error=access_denied carries the right state but no code, so it passes the
  // filter and ends the wait here instead of running to the time limit.
  if (code.isEmpty()) throw MicrosoftSignInException("Microsoft sign-in was cancelled or did not return a code");
  auto completing = _completeSignIn(code, verifier);
  co_await std::move(completing);
}

// Used for both the code exchange and the refresh. It only builds the tokens and changes no
// member, so a bad answer throws with the session still whole.
OneDriveService::Tokens OneDriveService::_parseTokenAnswer(const QByteArray& body) const {
  const Json answer = parseJson(body);
  if (!answer.is_object() || !answer.contains("access_token")) {
    throw MicrosoftSignInException("Microsoft token response missing access_token");
  }
  const std::optional<QString> access = jsonString(answer, "access_token");
  if (!access) throw std::invalid_argument("access_token is not text");
  Tokens tokens;
  tokens.access = access;
  const std::optional<QString> refresh = jsonString(answer, "refresh_token");
  // An answer without a refresh token keeps the one in hand, as a refresh may return just a new
  // access token.
  tokens.refresh = refresh ? refresh : refreshToken_;
  // The lifetime is taken as a whole number, else as a real one cut to whole seconds, else as one
  // hour. With the clock at 1,000,000 ms and 3600 s, the expiry is 4,600,000 ms.
  const qint64 seconds = jsonInt(answer, "expires_in")
                             .value_or(static_cast<qint64>(jsonDouble(answer, "expires_in").value_or(3600)));
  tokens.expiresAtMs = nowMs() + seconds * 1000;
  return tokens;
}

// Writes one entry after another and stops at the first failure, so storage can hold a mix of old
// and new; both callers catch the failure and deal with that.
QCoro::Task<> OneDriveService::_writeTokens(Tokens tokens) {
  SecureKeyValueStore& storage = edges_.storage();
  auto write = [&storage](const QString& key, const std::optional<QString>& value) {
    return value ? storage.write(key, value) : storage.delete_(key);
  };
  // The refresh token goes first because it can obtain a new access token if a later write fails.
  // A missing one leaves the stored entry alone, whereas a missing access token or expiry deletes
  // its entry.
  if (tokens.refresh) {
    auto writing = write(kRefreshTokenKey, tokens.refresh);
    co_await std::move(writing);
  }
  auto writingAccess = write(kAccessTokenKey, tokens.access);
  co_await std::move(writingAccess);
  auto writingExpiry =
      write(kExpiresAtKey, tokens.expiresAtMs ? std::optional<QString>(localIsoTime(*tokens.expiresAtMs)) : std::nullopt);
  co_await std::move(writingExpiry);
}

// Exchanges the code, puts the new tokens in memory, saves them, and only then reads the profile.
// A failed save rolls everything back; a failed profile read does not, because the sign-in itself
// already stands.
QCoro::Task<> OneDriveService::_completeSignIn(QString code, QString verifier) {
  // Copied before the first suspension, so the rollback returns to the session as it was when this
  // sign-in began.
  const Tokens previous{accessToken_, refreshToken_, expiresAtMs_};
  const std::optional<QString> previousLabel = accountLabel_;
  const bool previousUnsaved = tokensUnsaved_;
  // From here a profile read begun for the earlier session sees another epoch and drops its
  // result. The local copy tells this call whether a later sign-in or sign-out overtook it.
  ++epoch_;
  const int epoch = epoch_;
  net::HttpRequest request = formPost(tokenUrl(), {{QStringLiteral("client_id"), *config_.oneDriveClientId},
                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("redirect_uri"), kRedirectUri},
                           {QStringLiteral("code_verifier"), verifier},
                           {QStringLiteral("scope"), kScopes}}, kRequestTimeoutMs);
  auto exchanging = _send(std::move(request));
  const net::HttpResponse response = co_await std::move(exchanging);
  if (response.status != 200) throw OneDriveRequestException(QStringLiteral("sign-in"), response.status);
  // The label of the session in hand stays until the new one stands: a failed exchange keeps the old session
  // whole, and sync can still check its account.
  const Tokens fresh = _parseTokenAnswer(response.body);
  accessToken_ = fresh.access;
  refreshToken_ = fresh.refresh;
  expiresAtMs_ = fresh.expiresAtMs;
  accountLabel_.reset();
  profileSettled_ = false;
  // C++ does not allow co_await inside a catch handler, so the failure is carried out of it and
  // the rollback, which has to await storage, runs afterwards.
  std::exception_ptr saveFailure;
  try {
    // The old label goes before the new tokens are written, so a stop in between cannot leave one
    // account's name beside another's tokens.
    auto deleting = edges_.storage().delete_(kAccountLabelKey);
    co_await std::move(deleting);
    auto saving = _writeTokens(fresh);
    co_await std::move(saving);
  } catch (...) {
    saveFailure = std::current_exception();
  }
  if (saveFailure) {
    // A sign-in whose tokens could not be kept leaves the session as it was, in memory and in storage alike.
    log::print(QStringLiteral("OneDrive: sign-in not saved (%1)").arg(credentialStoreFailureCode(saveFailure)));
    // If another sign-in or a sign-out ran during the save, the members and entries are its own
    // now, and putting the old values back would undo it.
    if (epoch == epoch_) {
      accessToken_ = previous.access;
      refreshToken_ = previous.refresh;
      expiresAtMs_ = previous.expiresAtMs;
      accountLabel_ = previousLabel;
      // With no earlier label the profile counts as unread, so the next ensureAuthorized may ask
      // for it.
      profileSettled_ = previousLabel.has_value();
      tokensUnsaved_ = previousUnsaved;
      // Every entry is put back even when one of them is refused.
      SecureKeyValueStore& storage = edges_.storage();
      const std::optional<QString> expiry =
          previous.expiresAtMs ? std::optional<QString>(localIsoTime(*previous.expiresAtMs)) : std::nullopt;
      bool restored = true;
      for (const auto& [key, value] : {std::pair{kAccountLabelKey, previousLabel}, std::pair{kRefreshTokenKey, previous.refresh},
                                       std::pair{kAccessTokenKey, previous.access}, std::pair{kExpiresAtKey, expiry}}) {
        try {
          // An entry that had no earlier value is deleted, so a first sign-in that cannot be saved
          // does not leave half its tokens behind.
          auto putting = value ? storage.write(key, value) : storage.delete_(key);
          co_await std::move(putting);
        } catch (...) {
          restored = false;
        }
      }
      // Without an earlier session there is nothing to save again, so the flag is set only when
      // both old tokens are back in memory.
      if (!restored && isSignedIn()) {
        // The next use saves them again.
        tokensUnsaved_ = true;
        unsavedRetried_ = false;
      }
    }
    std::rethrow_exception(saveFailure);
  }
  tokensUnsaved_ = false;
  sessionProblem_.set(std::nullopt);
  // The new session's entries replaced whatever an unfinished sign-out left: the next start restores them.
  _setSignOutPending(false);

  std::exception_ptr profileFailure;
  std::pair<std::optional<QString>, bool> profile;
  try {
    auto reading = _readProfile();
    profile = co_await std::move(reading);
  } catch (...) {
    profileFailure = std::current_exception();
  }
  if (profileFailure) {
    // The tokens are saved and the session is usable even though the caller gets an exception, so
    // listeners are told of the new session first.
    sessionRevision_.raise();
    std::rethrow_exception(profileFailure);
  }
  // False means the server gave no usable answer; the profile then stays unsettled and
  // ensureAuthorized asks again. An answer without a name settles it, as asking again would bring
  // nothing new.
  if (profile.second) {
    profileSettled_ = true;
    accountLabel_ = profile.first;
    if (accountLabel_) {
      auto labelling = edges_.storage().write(kAccountLabelKey, accountLabel_);
      co_await std::move(labelling);
    }
  }
  accountLabelNotifier_.set(accountLabel_);
  sessionRevision_.raise();
}

// Fills the members from storage without any network call. An expired token is loaded as it is,
// and ensureAuthorized renews it at the first use.
QCoro::Task<> OneDriveService::restoreSession() {
  if (_signOutPending()) {
    // A sign-out left entries behind: they are deleted, never used to sign back in.
    auto clearing = _clearStored();
    const std::exception_ptr failure = (co_await std::move(clearing)).firstRefusal;
    if (failure) {
      log::print(QStringLiteral("OneDrive: earlier sign-out still not finished (%1)").arg(credentialStoreFailureCode(failure)));
    }
    // Returning before the reads leaves the token members empty, so the service starts signed out
    // even when the clearing failed again.
    co_return;
  }
  SecureKeyValueStore& storage = edges_.storage();
  auto readingAccess = storage.read(kAccessTokenKey);
  accessToken_ = co_await std::move(readingAccess);
  auto readingRefresh = storage.read(kRefreshTokenKey);
  refreshToken_ = co_await std::move(readingRefresh);
  auto readingExpiry = storage.read(kExpiresAtKey);
  expiresAtMs_ = parseLenientTime(co_await std::move(readingExpiry));
  auto readingLabel = storage.read(kAccountLabelKey);
  accountLabel_ = co_await std::move(readingLabel);
  // A label without both tokens belongs to no usable session, so it is not announced.
  accountLabelNotifier_.set(isSignedIn() ? accountLabel_ : std::nullopt);
  if (isSignedIn()) sessionRevision_.raise();
}

// Called before sync work to make the session usable: it refreshes when due, otherwise retries an
// unfinished save, and then fills in a missing account label.
QCoro::Task<> OneDriveService::ensureAuthorized() {
  if (!isSignedIn()) throw std::runtime_error("OneDrive is not connected");
  // Refreshes two minutes early so that a token does not run out during the work that follows: one
  // issued for 3600 s is renewed once 3480 s have passed. An unknown expiry counts as due.
  if (!expiresAtMs_ || nowMs() > *expiresAtMs_ - kRefreshMarginMs) {
    auto refreshing = _refresh(true);
    // One extra save per refresh: _refresh resets unsavedRetried_, so a store that keeps refusing
    // is not written to at every call.
    co_await std::move(refreshing);
  } else if (tokensUnsaved_ && !unsavedRetried_) {
    unsavedRetried_ = true;
    auto saving = _saveAfterRefresh();
    co_await std::move(saving);
  }
  auto rereading = _rereadProfile();
  co_await std::move(rereading);
}

// Trades the refresh token for new tokens. With raise false a refusal comes back as false, but a
// network failure still throws in both modes and leaves sessionProblem_ as it was.
QCoro::Task<bool> OneDriveService::_refresh(bool raise) {
  if (!refreshToken_) {
    if (raise) throw std::runtime_error("OneDrive is not connected");
    co_return false;
  }
  net::HttpRequest request = formPost(tokenUrl(), {{QStringLiteral("client_id"), config_.oneDriveClientId.value_or(QString())},
                           {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                           {QStringLiteral("refresh_token"), *refreshToken_},
                           {QStringLiteral("scope"), kScopes}}, kRequestTimeoutMs);
  auto sending = _send(std::move(request));
  const net::HttpResponse response = co_await std::move(sending);
  std::optional<Tokens> fresh;
  std::optional<QString> error;
  if (response.status == 200) {
    // A 200 whose body cannot be read leaves fresh empty and is handled below as a refusal with
    // status 200 and no error text.
    try {
      fresh = _parseTokenAnswer(response.body);
    } catch (...) {
    }
  } else {
    try {
      const Json body = parseJson(response.body);
      if (body.is_object()) error = jsonString(body, "error");
    } catch (...) {
    }
  }
  if (!fresh) {
    log::print(QStringLiteral("OneDrive: token refresh refused (%1)").arg(response.status));
    const OneDriveSessionRefusedException refusal(response.status, error);
    // The tokens stay in place after a refusal; the session is reported as having a problem, not
    // signed out.
    sessionProblem_.set(oneDriveRefusalCode(refusal));
    if (raise) throw refusal;
    co_return false;
  }
  accessToken_ = fresh->access;
  refreshToken_ = fresh->refresh;
  expiresAtMs_ = fresh->expiresAtMs;
  // Clears only what a refusal set. A "keychain-" problem concerns saving and stays until
  // _saveAfterRefresh succeeds.
  if (sessionProblem_.state() && sessionProblem_.state()->startsWith(QLatin1String("oauth-"))) {
    sessionProblem_.set(std::nullopt);
  }
  unsavedRetried_ = false;
  auto saving = _saveAfterRefresh();
  co_await std::move(saving);
  // True means the token in memory is new, even if saving it failed, which is all _authorized
  // needs for its resend.
  co_return true;
}

// Saves the tokens now in memory and turns a storage failure into tokensUnsaved_ and a session
// problem instead of throwing, so the sync in progress can go on.
QCoro::Task<> OneDriveService::_saveAfterRefresh() {
  std::exception_ptr failure;
  try {
    auto writing = _writeTokens(Tokens{accessToken_, refreshToken_, expiresAtMs_});
    co_await std::move(writing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    tokensUnsaved_ = false;
    // The counterpart of the "oauth-" check in _refresh: a successful save says nothing about a
    // refusal by the server, so that problem is left standing.
    if (sessionProblem_.state() && sessionProblem_.state()->startsWith(QLatin1String("keychain-"))) {
      sessionProblem_.set(std::nullopt);
    }
    co_return;
  }
  // The refresh stands: the session works from memory until a save succeeds.
  tokensUnsaved_ = true;
  const QString code = credentialStoreFailureCode(failure);
  sessionProblem_.set(code);
  log::print(QStringLiteral("OneDrive: refreshed sign-in not saved (%1)").arg(code));
}

// The second value tells "not answered" from "answered without a name": a 503 gives none and
// false, a profile with blank fields gives none and true. Network and JSON failures throw.
QCoro::Task<std::pair<std::optional<QString>, bool>> OneDriveService::_readProfile() {
  net::HttpRequest request;
  request.url = graph(QStringLiteral("/v1.0/me?$select=mail,userPrincipalName"));
  request.headTimeoutMs = kRequestTimeoutMs;
  request.bodyTimeoutMs = kRequestTimeoutMs;
  request.maxBodyBytes = 1 << 20;
  // No busy label, so a busy server is not waited for; the account name is not worth holding up a
  // sign-in or a sync.
  auto sending = _authorized(std::move(request), std::nullopt);
  const net::HttpResponse response = co_await std::move(sending);
  if (response.status != 200) {
    log::print(QStringLiteral("OneDrive: failed to fetch profile (%1)").arg(response.status));
    co_return std::pair<std::optional<QString>, bool>{std::nullopt, false};
  }
  const Json profile = parseJson(response.body);
  std::optional<QString> label;
  if (profile.is_object()) {
    label = nonBlank(profile, "mail");
    // Graph may leave mail empty for an account without a mailbox, so the sign-in name stands in
    // for it.
    if (!label) label = nonBlank(profile, "userPrincipalName");
  }
  co_return std::pair<std::optional<QString>, bool>{label, true};
}

// Fetches a label that an earlier sign-in could not get. Read and save failures are only logged,
// so a missing name never stops the sync that called ensureAuthorized.
QCoro::Task<> OneDriveService::_rereadProfile() {
  if (profileSettled_ || accountLabel_ || !isSignedIn()) co_return;
  // Set before the first wait, so overlapping calls do not ask twice. It stays set after a failure
  // too, which limits this to one try until a sign-in or sign-out resets it.
  profileSettled_ = true;
  const int epoch = epoch_;
  std::pair<std::optional<QString>, bool> profile;
  try {
    auto reading = _readProfile();
    profile = co_await std::move(reading);
  } catch (...) {
    log::print(QStringLiteral("OneDrive: profile not read again (%1)").arg(currentErrorTypeName()));
    co_return;
  }
  // Checked again after the wait: the session may have ended, changed, or gained a label in the
  // meantime, and this answer would then name the wrong account.
  if (profile.first && epoch == epoch_ && isSignedIn() && !accountLabel_) {
    accountLabel_ = profile.first;
    accountLabelNotifier_.set(accountLabel_);
    try {
      auto labelling = edges_.storage().write(kAccountLabelKey, accountLabel_);
      co_await std::move(labelling);
      // A sign-out during the write may already have deleted this entry; deleting it again keeps
      // the old name from returning at the next start.
      if (epoch != epoch_) {
        auto deleting = edges_.storage().delete_(kAccountLabelKey);
        co_await std::move(deleting);
      }
    } catch (...) {
      log::print(QStringLiteral("OneDrive: account label not saved (%1)").arg(currentErrorTypeName()));
    }
  }
  if (epoch == epoch_) sessionRevision_.raise();
}

// The same download for callers that do not need the version for a later conditional upload.
QCoro::Task<std::optional<QString>> OneDriveService::downloadBackup() {
  auto downloading = downloadBackupWithVersion();
  VersionedBackup backup = co_await std::move(downloading);
  co_return backup.content;
}

// Asks for the file's metadata first and its content second. An empty result means there is no
// file yet, which is a normal first sync and not an error.
QCoro::Task<VersionedBackup> OneDriveService::downloadBackupWithVersion() {
  if (!isSignedIn()) throw std::runtime_error("OneDrive is not authorized");
  const QString label = QStringLiteral("OneDrive download");
  net::HttpRequest meta;
  meta.url = graph(kFilePath + QStringLiteral("?$select=eTag,lastModifiedDateTime,size"));
  meta.headTimeoutMs = kRequestTimeoutMs;
  meta.bodyTimeoutMs = kRequestTimeoutMs;
  meta.maxBodyBytes = 1 << 20;
  auto asking = _authorized(std::move(meta), label);
  const net::HttpResponse metadata = co_await std::move(asking);
  if (metadata.status == 404) {
    log::print(QStringLiteral("OneDrive: no existing backup found"));
    co_return VersionedBackup{};
  }
  if (metadata.status != 200) throw OneDriveRequestException(QStringLiteral("download"), metadata.status);
  const Json info = parseJson(metadata.body);
  const std::optional<QString> eTag = info.is_object() ? jsonString(info, "eTag") : std::nullopt;
  const std::optional<qint64> modified =
      parseLenientTime(info.is_object() ? jsonString(info, "lastModifiedDateTime") : std::nullopt);
  std::optional<qint64> size;
  if (info.is_object()) {
    if (const auto whole = jsonInt(info, "size")) {
      size = whole;
    } else if (const auto real = jsonDouble(info, "size")) {
      size = static_cast<qint64>(*real);
    }
  }
  // Checked before the content is requested, so a file known to be too large costs no transfer.
  checkSyncFileSize(size);

  net::HttpRequest content;
  content.url = graph(kFilePath + QStringLiteral(":/content"));
  content.headTimeoutMs = kRequestTimeoutMs;
  content.bodyTimeoutMs = kTransferTimeoutMs;
  // A second guard on the bytes received, for a file whose size was missing from the metadata or
  // grew after it was read.
  content.maxBodyBytes = kSyncSizeLimit;
  net::HttpResponse body;
  try {
    auto fetching = _authorized(std::move(content), label);
    body = co_await std::move(fetching);
  } catch (const net::HttpClientException& e) {
    if (e.failure == net::HttpFailure::tooLarge) throw SyncFileTooLargeException();
    throw;
  }
  // The file can be deleted between the two requests; that counts as no backup, as above.
  if (body.status == 404) co_return VersionedBackup{};
  if (body.status != 200) throw OneDriveRequestException(QStringLiteral("download"), body.status);
  VersionedBackup result;
  result.content = readBoundedUtf8({body.body});
  // The tag was read before the content. If the file changed in between, the tag is the older one,
  // so a conditional upload based on it is refused instead of overwriting a version that was never
  // merged.
  result.version = eTag;
  result.lastModifiedDateTime = modified;
  co_return result;
}

// Replaces whatever file is there, without looking at its version.
QCoro::Task<> OneDriveService::uploadBackup(QString content) {
  auto uploading = _upload(std::move(content), false, std::nullopt);
  co_await std::move(uploading);
}

// No expected version means the caller found no file, so the upload may create one but not replace
// one.
QCoro::Task<> OneDriveService::uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) {
  auto uploading = _upload(std::move(content), true, std::move(expectedVersion));
  co_await std::move(uploading);
}

// One PUT in three forms: unconditional, create only, or replace only the known version. A caller
// with tag "A" sends If-Match: "A" and is refused once the file carries tag "B".
QCoro::Task<> OneDriveService::_upload(QString content, bool conditional, std::optional<QString> expectedVersion) {
  if (!isSignedIn()) throw std::runtime_error("OneDrive is not authorized");
  net::HttpRequest request;
  request.body = encodeSyncFileForUpload(content);
  request.method = "PUT";
  QString path = kFilePath + QStringLiteral(":/content");
  if (conditional && !expectedVersion) path += QStringLiteral("?@microsoft.graph.conflictBehavior=fail");
  request.url = graph(path);
  request.headers = {{"Content-Type", "text/plain"}};
  if (conditional && expectedVersion) request.headers.append({"If-Match", expectedVersion->toUtf8()});
  request.headTimeoutMs = kTransferTimeoutMs;
  request.bodyTimeoutMs = kTransferTimeoutMs;
  request.maxBodyBytes = 1 << 20;
  auto sending = _authorized(std::move(request), QStringLiteral("OneDrive upload"));
  const net::HttpResponse response = co_await std::move(sending);
  // 412 answers a tag that no longer matches, 409 a file that already exists. Both mean another
  // device wrote first, so the caller gets a conflict it can resolve by downloading again.
  if (conditional && (response.status == 412 || response.status == 409)) throw CloudBackupConflictException();
  if (response.status == 200 || response.status == 201) co_return;
  throw OneDriveRequestException(QStringLiteral("upload"), response.status);
}

// Empties memory before the first wait, so no other call sees a half-ended session, and raises the
// epoch so that work still under way drops its results.
QCoro::Task<> OneDriveService::disconnect() {
  accessToken_.reset();
  refreshToken_.reset();
  expiresAtMs_.reset();
  accountLabel_.reset();
  profileSettled_ = false;
  tokensUnsaved_ = false;
  ++epoch_;
  sessionProblem_.set(std::nullopt);
  accountLabelNotifier_.set(std::nullopt);
  // Set before the first deletion: if the program stops halfway, the next restoreSession finds the
  // marker and finishes the job.
  _setSignOutPending(true);
  auto clearing = _clearStored();
  const std::exception_ptr failure = (co_await std::move(clearing)).firstRefusal;
  // The session is gone in memory; the marker stays, so the next start finishes the clearing before it restores.
  if (failure) {
    log::print(QStringLiteral("OneDrive: sign-out left stored entries (%1)").arg(credentialStoreFailureCode(failure)));
  }
}

// Tries every entry even after one is refused, so a single stubborn entry does not keep the others
// in storage. Deleting again is the normal path when restoreSession repeats an unfinished
// sign-out.
QCoro::Task<OneDriveService::Cleared> OneDriveService::_clearStored() {
  SecureKeyValueStore& storage = edges_.storage();
  std::exception_ptr first;
  for (const QString& key : {kRefreshTokenKey, kAccessTokenKey, kExpiresAtKey, kAccountLabelKey}) {
    try {
      auto deleting = storage.delete_(key);
      co_await std::move(deleting);
    } catch (...) {
      // Only the first failure is kept for the caller's log; later ones would replace it.
      if (!first) first = std::current_exception();
    }
  }
  if (!first) _setSignOutPending(false);
  co_return Cleared{first};
}

// The marker is either true or absent. A failure to write it is logged and not thrown, so trouble
// with preferences cannot stop a sign-in or a sign-out.
void OneDriveService::_setSignOutPending(bool pending) {
  if (!edges_.preferences) return;
  try {
    PreferencesStore& preferences = edges_.preferences();
    if (pending) {
      preferences.setBool(kSignOutPendingKey, true);
    } else {
      preferences.remove(kSignOutPendingKey);
    }
  } catch (...) {
    log::print(QStringLiteral("OneDrive: sign-out marker not saved (%1)").arg(currentErrorTypeName()));
  }
}

// With no preferences, or when they cannot be read, the answer is no, and restoreSession goes on
// to load the stored tokens.
bool OneDriveService::_signOutPending() const {
  if (!edges_.preferences) return false;
  try {
    return edges_.preferences().getBool(kSignOutPendingKey).value_or(false);
  } catch (...) {
    return false;
  }
}

}  // namespace kv
