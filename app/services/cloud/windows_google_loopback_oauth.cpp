#include "app/services/cloud/windows_google_loopback_oauth.h"

#include <QUrlQuery>

#include "app/services/cloud/oauth_pkce.h"
#include "app/services/cloud/windows_oauth_landing_page.h"
#include "app/services/serial_queue.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"
#include "platform/net/loopback_http_server.h"

namespace kv {

namespace {

// The policy lets through inline styles and data: images and blocks the rest, so a script or
// outside resource added to the page would not load. The redirect reply carries these headers too,
// because its request address holds the code and should not be cached or passed on as a referrer.
const net::HttpHeaders& securityHeaders() {
  static const net::HttpHeaders headers = {
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                                  "form-action 'none'; frame-ancestors 'none'"},
      {"Cache-Control", "no-store, max-age=0"},
      {"Pragma", "no-cache"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"}};
  return headers;
}

// What one round trip's server has decided so far.
struct Round {
  // Random for each round trip; a redirect with another state gets the 400 page and changes
  // nothing here.
  QString expectedState;
  std::optional<QString> language;
  // Unset until the first redirect with the right state; after that the root path is no longer
  // accepted.
  std::optional<QString> target;  // "/done" or "/failed"
  std::optional<QString> code;
  std::optional<QString> error;
  // Completed by the browser's answer or by the time limit, whichever comes first; both check it
  // before they write a result.
  Completion answered;
  Completion pageServed;
  // Stays false when the time limit won, so authorize() does not wait for a landing page that was
  // never asked for.
  bool browserAnswered = false;
  bool stopped = false;
  std::function<void()> onAnswer;
};

void respondPage(const std::shared_ptr<net::HttpExchange>& exchange, int status, const QString& html) {
  net::HttpHeaders headers = {{"Content-Type", "text/html; charset=utf-8"}};
  headers.append(securityHeaders());
  exchange->respond(status, headers, html.toUtf8());
}

// Both pointers are taken by value because the coroutine can outlive the listener callback that
// started it and needs them after the await.
QCoro::Task<void> serve(std::shared_ptr<Round> round, std::shared_ptr<net::HttpExchange> exchange) {
  // Bodyless GETs read as empty at once; anything a client sends with another method is dropped with it.
  const net::BodyRead read = co_await exchange->readBody(0);
  if (round->stopped) co_return;
  const net::HttpRequestHead& head = exchange->head();
  // The request target holds just a path and query, such as "/?state=x&code=y"; a fixed host in
  // front lets QUrl split it.
  const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(head.target));
  const QString path = url.path();
  const OAuthRedirect redirect = readOAuthRedirect(url);
  const bool get = head.method == "GET" && read.status == net::BodyStatus::ok;
  // The path must match the outcome: after a failure "/done" gets the 400 page. Setting `stopped`
  // makes this the last page of the round.
  if (get && round->target && path == *round->target) {
    respondPage(exchange, 200, OAuthLandingPage::html(round->language, *round->target == QLatin1String("/done")));
    round->stopped = true;
    round->pageServed.complete();
    co_return;
  }
  // The state ties the answer to this sign-in, and the unset target lets the first matching
  // redirect alone count.
  if (get && !round->target && path == QLatin1String("/") && redirect.state == round->expectedState) {
    const QString& code = redirect.code;
    round->target = code.isEmpty() ? QStringLiteral("/failed") : QStringLiteral("/done");
    net::HttpHeaders headers = securityHeaders();
    // A 303 makes the browser fetch the landing page with GET, which also takes the code out of
    // the address bar.
    headers.append({"location", round->target->toUtf8()});
    exchange->respond(303, headers, {});
    if (!round->answered.isCompleted()) {
      round->browserAnswered = true;
      if (!code.isEmpty()) {
        round->code = code;
      } else {
        round->error = redirect.error.isEmpty() ? QStringLiteral("no code") : redirect.error;
      }
      // Completed after the fields are written, because authorize() reads them as soon as it
      // resumes.
      round->answered.complete();
    }
    if (round->onAnswer) round->onAnswer();
    co_return;
  }
  respondPage(exchange, 400, OAuthLandingPage::html(round->language, false));
}

}  // namespace

// Accepts status 200 with a JSON object that holds both tokens. A body that is not JSON leaves
// `answer` without an object and ends in the first error: status 400 with
// {"error":"invalid_grant"} reports "invalid_grant", status 502 with an HTML page reports
// "http_502".
GoogleCredentials readGoogleTokenAnswer(int status, const QByteArray& body, qint64 nowMs) {
  Json answer;
  try {
    answer = parseJson(body);
  } catch (...) {
  }
  if (status != 200 || !answer.is_object()) {
    std::optional<QString> error = answer.is_object() ? jsonString(answer, "error") : std::nullopt;
    const QString name = error ? *error : QStringLiteral("http_%1").arg(status);
    throw GoogleSignInStateException("Google token exchange failed (" + name.toStdString() + ").");
  }
  GoogleCredentials credentials;
  const auto access = jsonString(answer, "access_token");
  if (!access || access->isEmpty()) throw GoogleSignInStateException("Google token response has no access token.");
  const auto refresh = jsonString(answer, "refresh_token");
  if (!refresh || refresh->isEmpty()) throw GoogleSignInStateException("Google token response has no refresh token.");
  // Taken as an integer, else as a fraction cut to whole seconds, else one hour. With nowMs
  // 1,000,000 and expires_in 3599 the token expires at 4,599,000.
  const qint64 seconds = jsonInt(answer, "expires_in")
                             .value_or(static_cast<qint64>(jsonDouble(answer, "expires_in").value_or(3600)));
  credentials.accessToken = *access;
  credentials.refreshToken = *refresh;
  credentials.expiresAtMs = nowMs + seconds * 1000;
  credentials.idToken = jsonString(answer, "id_token");
  credentials.scopes = GoogleLoopbackOAuth::kScopes;
  return credentials;
}

GoogleLoopbackOAuth::GoogleLoopbackOAuth(CloudServiceConfig config, CloudStoreEdges edges,
                                         std::optional<QString> languageCode, std::function<void()> onAnswer)
    : config_(std::move(config)),
      edges_(std::move(edges)),
      language_(std::move(languageCode)),
      onAnswer_(std::move(onAnswer)) {}

QUrl GoogleLoopbackOAuth::buildAuthorizationUrl(const QString& challenge, const QString& redirectUri,
                                                const QString& state) const {
  QUrl url(config_.googleAuthBase + QStringLiteral("/o/oauth2/v2/auth"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("client_id"), config_.googleClientId.value_or(QString()));
  query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  query.addQueryItem(QStringLiteral("scope"), kScopes.join(u' '));
  // The URL carries the hash of the verifier; the verifier itself is first sent in exchangeCode(),
  // so the code alone cannot be redeemed.
  query.addQueryItem(QStringLiteral("code_challenge"), challenge);
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  query.addQueryItem(QStringLiteral("state"), state);
  query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
  // Offline access asks for a refresh token, and the consent prompt makes Google issue one again
  // to an account that has agreed before; readGoogleTokenAnswer() refuses an answer without it.
  query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent select_account"));
  url.setQuery(query);
  return url;
}

QCoro::Task<GoogleCredentials> GoogleLoopbackOAuth::authorize() {
  const QString verifier = makeCodeVerifier();
  const QString challenge = codeChallengeFor(verifier);
  auto round = std::make_shared<Round>();
  round->expectedState = makeCodeVerifier();
  round->language = language_;
  round->onAnswer = onAnswer_;
  net::HttpServerLimits limits;
  // Port 0 lets the system pick a free port, so the redirect address can be built only after
  // listen().
  limits.port = 0;
  limits.maxConnections = 8;
  auto server = std::make_unique<net::LoopbackHttpServer>(
      limits, *edges_.timers, [round](std::shared_ptr<net::HttpExchange> exchange) { serve(round, exchange); });
  QString listenError;
  if (!server->listen(&listenError)) throw GoogleSignInStateException("Could not start the sign-in listener.");
  const QString redirectUri = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
  // Started before the browser opens, so a closed consent tab ends the wait after 180,000 ms,
  // three minutes, with the error "timeout".
  std::unique_ptr<Timer> limit = edges_.timers->startSingleShot(kTimeoutMs, [round] {
    if (round->answered.isCompleted()) return;
    round->error = QStringLiteral("timeout");
    round->answered.complete();
  });

  // A failure is kept here and thrown at the end, so that the browser can still load its landing
  // page from the open listener.
  std::exception_ptr failure;
  std::optional<GoogleCredentials> credentials;
  if (!edges_.openBrowser(buildAuthorizationUrl(challenge, redirectUri, round->expectedState))) {
    server->close();
    throw GoogleSignInStateException("Could not open the browser for Google sign-in.");
  }
  co_await round->answered;
  limit.reset();
  try {
    if (!round->code) throw GoogleOAuthCancelledException(round->error.value_or(QStringLiteral("no code")));
    auto exchanging = exchangeCode(*round->code, redirectUri, verifier);
    credentials = co_await std::move(exchanging);
  } catch (...) {
    failure = std::current_exception();
  }
  if (round->browserAnswered && !round->pageServed.isCompleted()) {
    // The browser follows the redirect to the landing page; it gets a little time for that.
    std::unique_ptr<Timer> grace =
        edges_.timers->startSingleShot(kLandingGraceMs, [round] { round->pageServed.complete(); });
    co_await round->pageServed;
  }
  round->stopped = true;
  server->close();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*credentials);
}

// The redirect address is not visited again; Google compares it with the one the code was issued
// for, so it must be the same text as in the consent URL.
QCoro::Task<GoogleCredentials> GoogleLoopbackOAuth::exchangeCode(QString code, QString redirectUri,
                                                                 QString verifier) {
  // A token endpoint that never answers must not hold the sign-in (and everyone waiting on it) for ever.
  net::HttpRequest request = formPost(QUrl(config_.googleTokenBase + QStringLiteral("/token")), {{QStringLiteral("client_id"), config_.googleClientId.value_or(QString())},
                           {QStringLiteral("client_secret"), config_.googleClientSecret.value_or(QString())},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("code_verifier"), verifier},
                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("redirect_uri"), redirectUri}}, kTokenTimeoutMs);
  std::unique_ptr<net::HttpClient> client = edges_.httpClient();
  auto sending = client->send(std::move(request));
  const net::HttpResponse response = co_await std::move(sending);
  co_return readGoogleTokenAnswer(response.status, response.body, edges_.clock->nowMs());
}

}  // namespace kv
