/*
 * Checks the desktop Google sign-in from the browser round trip to sign-out, against a fake
 * server, a scripted browser, a fake secure storage and a hand-moved clock. A sign-in opens the
 * browser, takes the code from a loopback request, exchanges it for tokens and saves them; a later
 * service object over the same storage plays the next start of the program. Separate tables cover
 * the parsing of token answers and redirects and the landing page. Browser answers must be set
 * before connect is called, and background requests must be waited for before a test ends or a
 * table moves on.
 */
#include "app/services/cloud/windows_cloud_auth_service.h"

#include <gtest/gtest.h>

#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/oauth_pkce.h"
#include "app/services/cloud/windows_oauth_landing_page.h"
#include "tests/app/cloud/google_test_support.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::await;
using test::failureOf;
using test::failureText;
using W = WindowsCloudAuthService;

class GoogleSignInTest : public ::testing::Test, public test::GoogleFixture {
 protected:
  // The browser's answer is laid out first because connect opens the browser. The marker <state>
  // stands for the state of the address that was opened, so this answer is accepted. A failed
  // assertion leaves just this helper, not the calling test.
  void signIn(W& service) {
    browserAnswers({QStringLiteral("state=<state>&code=g-code")});
    await(service.connect());
    ASSERT_TRUE(service.isSignedIn());
  }

  // Looks at the session's own five entries, so that something else in the storage, such as a
  // client secret, does not count as a leftover. A missing entry is left out instead of shown as
  // empty.
  QMap<QString, QString> storedSession() const {
    QMap<QString, QString> out;
    for (const QString& key : {W::kRefreshTokenKey, W::kClientIdKey, W::kAccessTokenKey, W::kExpiresAtKey,
                               W::kUserEmailKey}) {
      if (edges.storage->contents.contains(key)) out.insert(key, edges.storage->contents.value(key));
    }
    return out;
  }
};

TEST_F(GoogleSignInTest, TheLoopbackRoundTripSignsInAndKeepsTheSession) {
  auto service = makeService();
  // A stray request with another state is refused with the failure page; the real answer still counts.
  browserAnswers({QStringLiteral("state=forged&code=planted"), QStringLiteral("state=<state>&code=g-code")});
  await(service->connect());

  ASSERT_EQ(edges.opened.size(), 1u);
  const QUrlQuery asked(edges.opened[0]);
  EXPECT_EQ(edges.opened[0].path(), QStringLiteral("/o/oauth2/v2/auth"));
  // Google hands out a refresh token for offline access, and asking for consent each time makes it
  // do so again for an account that has agreed before. Without one the session could not outlive
  // its access token.
  EXPECT_EQ(asked.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
  EXPECT_EQ(asked.queryItemValue(QStringLiteral("prompt"), QUrl::FullyDecoded), QStringLiteral("consent select_account"));
  const QString redirect = asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
  EXPECT_TRUE(redirect.startsWith(QLatin1String("http://127.0.0.1:"))) << redirect.toStdString();
  EXPECT_FALSE(redirect.endsWith(u'/'));

  // The browser's side finishes separately from connect, so the visits may be noted a little
  // later.
  ASSERT_TRUE(test::spinUntil([&] { return visits.size() == 2; }));
  EXPECT_EQ(visits[0].status, 400);
  EXPECT_TRUE(visits[0].body.contains(QStringLiteral("Anmeldung nicht abgeschlossen")));
  EXPECT_EQ(visits[1].status, 200);
  EXPECT_TRUE(visits[1].body.contains(QStringLiteral("lang=\"de\"")));
  EXPECT_TRUE(visits[1].body.contains(QStringLiteral("Angemeldet")));

  // One exchange for two requests: the planted code was not sent on.
  const auto exchanges = server.requestsOf(QStringLiteral("google-token"));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_TRUE(exchanges[0].body.startsWith("client_id=g-client.apps&client_secret=g-secret&code=g-code&code_verifier="));
  // The PKCE check that Google makes itself: the challenge sent with the browser must follow from
  // the verifier sent with the code.
  EXPECT_EQ(codeChallengeFor(exchanges[0].form(QStringLiteral("code_verifier"))),
            asked.queryItemValue(QStringLiteral("code_challenge")));
  // OAuth wants the same redirect address in both requests, port included.
  EXPECT_EQ(exchanges[0].form(QStringLiteral("redirect_uri")), redirect);
  EXPECT_EQ(broughtToFront, 1);

  EXPECT_EQ(service->currentUserEmail(), QStringLiteral("person@gmail.test"));
  EXPECT_EQ(service->accountNotifier().state(), QStringLiteral("person@gmail.test"));
  const auto stored = storedSession();
  EXPECT_EQ(stored.value(W::kRefreshTokenKey), QStringLiteral("g-refresh-1"));
  EXPECT_EQ(stored.value(W::kClientIdKey), QStringLiteral("g-client.apps"));
  EXPECT_EQ(stored.value(W::kAccessTokenKey), QStringLiteral("g-access-1"));
  // A start refuses an expiry without the UTC designator, so the saved text has to carry it.
  EXPECT_TRUE(stored.value(W::kExpiresAtKey).endsWith(u'Z'));
  EXPECT_EQ(stored.value(W::kUserEmailKey), QStringLiteral("person@gmail.test"));
  EXPECT_EQ(service->sessionProblem().state(), std::nullopt);

  // The next start restores it without a browser.
  auto later = makeService();
  // Another object over the same storage; the count of opened addresses staying at one shows that
  // no browser was needed.
  await(later->initialize());
  EXPECT_TRUE(later->isSignedIn());
  EXPECT_EQ(later->currentUserEmail(), QStringLiteral("person@gmail.test"));
  EXPECT_EQ(edges.opened.size(), 1u);
}

// The ID token is asked first and Drive's about request is the fallback, made once.
TEST_F(GoogleSignInTest, WithoutAnAddressInTheIdTokenTheAddressComesFromDrive) {
  server.googleIdTokenEmail.reset();
  auto service = makeService();
  signIn(*service);
  EXPECT_EQ(service->currentUserEmail(), QStringLiteral("about@gmail.test"));
  EXPECT_EQ(server.countOf(QStringLiteral("drive-about")), 1);
}

TEST_F(GoogleSignInTest, ARoundTripWithoutACodeFailsAsCancelled) {
  struct Case {
    const char* query;
    const char* error;
  };
  // An empty code counts as none and gets an error text of its own; a refusal passes on the word
  // from the query.
  for (const Case& c : {Case{"state=<state>&error=access_denied", "access_denied"},
                        Case{"state=<state>&code=", "no code"}}) {
    SCOPED_TRACE(c.query);
    // The list belongs to the fixture, so the last row's visit would otherwise satisfy the wait
    // below.
    visits.clear();
    auto service = makeService();
    browserAnswers({QString::fromLatin1(c.query)});
    const std::exception_ptr failure = failureOf(service->connect());
    EXPECT_EQ(failureText<GoogleOAuthCancelledException>(failure),
              "Google sign-in was not completed (" + std::string(c.error) + ").");
    ASSERT_TRUE(test::spinUntil([&] { return !visits.empty(); }));
    EXPECT_EQ(visits[0].status, 200);  // the failure page, reached through the redirect to /failed
    EXPECT_TRUE(visits[0].body.contains(QStringLiteral("Anmeldung nicht abgeschlossen"))) << visits[0].body.toStdString();
    EXPECT_FALSE(service->isSignedIn());
  }
  // With no code there is nothing to exchange.
  EXPECT_EQ(server.countOf(QStringLiteral("google-token")), 0);

  // No answer at all: the wait ends after 180 s.
  auto service = makeService();
  // The browser reports that it opened, but nobody visits the loopback address.
  edges.browser = [](const QUrl&) { return true; };
  auto waiting = service->connect();
  // Lets connect reach its wait, so that the time-out is set before the clock moves past it.
  test::drain();
  edges.clock->advance(GoogleLoopbackOAuth::kTimeoutMs);
  EXPECT_EQ(failureText<GoogleOAuthCancelledException>(failureOf(std::move(waiting))),
            "Google sign-in was not completed (timeout).");
  // A browser that does not open is reported at once, and as a different exception from a sign-in
  // the user gave up.
  edges.browser = [](const QUrl&) { return false; };
  EXPECT_EQ(failureText<GoogleSignInStateException>(failureOf(service->connect())),
            "Could not open the browser for Google sign-in.");
}

TEST_F(GoogleSignInTest, AHungTokenEndpointEndsTheSharedAttemptAfterThirtySeconds) {
  auto service = makeService();
  server.hangAlways(QStringLiteral("google-token"));
  browserAnswers({QStringLiteral("state=<state>&code=g-code")});
  auto first = service->connect();
  auto second = service->connect();  // joins the first attempt
  // The exchange has to be under way before the clock moves; otherwise the time-out would start
  // counting only afterwards.
  ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("google-token")) == 1; }));
  EXPECT_EQ(edges.opened.size(), 1u);
  edges.clock->advance(GoogleLoopbackOAuth::kTokenTimeoutMs);
  // The landing page's grace after the answer.
  test::drain();
  edges.clock->advance(GoogleLoopbackOAuth::kLandingGraceMs);
  // Both callers get the failure of the one attempt they shared.
  EXPECT_TRUE(failureText<net::HttpClientException>(failureOf(std::move(first))).has_value());
  EXPECT_TRUE(failureText<net::HttpClientException>(failureOf(std::move(second))).has_value());

  // A later sign-in starts afresh.
  server.releaseHeld();
  server.hangAlways(QStringLiteral("google-token"));
  browserAnswers({QStringLiteral("state=<state>&code=g-code")});
  auto third = service->connect();
  // The count runs on from the first attempt, so two means one new exchange. Together with the
  // second opened address it shows that the ended attempt was not joined again.
  ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("google-token")) == 2; }));
  EXPECT_EQ(edges.opened.size(), 2u);
  edges.clock->advance(GoogleLoopbackOAuth::kTokenTimeoutMs);
  test::drain();
  edges.clock->advance(GoogleLoopbackOAuth::kLandingGraceMs);
  EXPECT_TRUE(failureText<net::HttpClientException>(failureOf(std::move(third))).has_value());
}

TEST(GoogleTokenAnswerTest, RefusedAndMalformedAnswers) {
  const qint64 now = 1'000'000;
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  // The word in brackets is the error field of a JSON object; where the body is no such object, it
  // is the HTTP status, even for a 200. An empty access token is treated like a missing one.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", "Google token exchange failed (invalid_grant)."},
      {500, "<html>busy</html>", "Google token exchange failed (http_500)."},
      {200, "[1]", "Google token exchange failed (http_200)."},
      {200, R"({"access_token":"","refresh_token":"r"})", "Google token response has no access token."},
      {200, R"({"access_token":"a"})", "Google token response has no refresh token."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      readGoogleTokenAnswer(c.status, c.body, now);
      // Reached only if the answer was taken without an exception, which would be wrong for each
      // row.
      ADD_FAILURE() << "accepted";
    } catch (const GoogleSignInStateException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // With no lifetime in the answer an hour is assumed: 1,000,000 + 3,600,000 = 4,600,000 ms. A
  // missing ID token is no error.
  const GoogleCredentials hour = readGoogleTokenAnswer(200, R"({"access_token":"a","refresh_token":"r"})", now);
  EXPECT_EQ(hour.expiresAtMs, now + 3'600'000);
  EXPECT_EQ(hour.idToken, std::nullopt);
}

// Both doors of a redirect: the loopback server's request target and a link of the program's scheme.
TEST(OAuthRedirectTest, TheQueryIsReadWithEachValueDecodedInFull) {
  // A state that is absent (nullopt) is kept apart from one that is present but empty; for code
  // and error both read as empty text.
  struct Case {
    const char* url;
    std::optional<QString> state;
    const char* code;
    const char* error;
  };
  // Percent codes are decoded in full, so 4%2F0Ab-x becomes 4/0Ab-x and a%2Bb%3D becomes a+b=. A
  // bare plus stays a plus and does not turn into a space as in form data, which would make a
  // returned state differ from the one sent.
  const Case cases[] = {
      {"http://127.0.0.1/?state=s1&code=4%2F0Ab-x&scope=email", QStringLiteral("s1"), "4/0Ab-x", ""},
      {"http://127.0.0.1/?code=c", std::nullopt, "c", ""},
      {"http://127.0.0.1/?state=&error=access_denied", QString(), "", "access_denied"},
      {"kestravin://onedrive-auth?code=M.C1&state=a%2Bb%3D", QStringLiteral("a+b="), "M.C1", ""},
      {"kestravin://onedrive-auth?state=a+b", QStringLiteral("a+b"), "", ""},
      {"http://127.0.0.1/done", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const OAuthRedirect redirect = readOAuthRedirect(QUrl(QString::fromLatin1(c.url)));
    EXPECT_EQ(redirect.state, c.state);
    EXPECT_EQ(redirect.code, QString::fromLatin1(c.code));
    EXPECT_EQ(redirect.error, QString::fromLatin1(c.error));
  }
}

// The language code is matched whatever its case, Urdu turns the page right to left, and an
// unknown or missing code falls back to English.
TEST(OAuthLandingPageTest, LanguageDirectionAndEscaping) {
  struct Case {
    std::optional<QString> code;
    const char* lang;
    const char* dir;
  };
  for (const Case& c : {Case{QStringLiteral("DE"), "de", "ltr"}, Case{QStringLiteral("ur"), "ur", "rtl"},
                        Case{QStringLiteral("xx"), "en", "ltr"}, Case{std::nullopt, "en", "ltr"}}) {
    const QString page = OAuthLandingPage::html(c.code, true);
    EXPECT_TRUE(page.contains(QStringLiteral("lang=\"%1\" dir=\"%2\"").arg(QLatin1String(c.lang), QLatin1String(c.dir))))
        << c.lang;
  }
  EXPECT_TRUE(OAuthLandingPage::html(std::nullopt, true).contains(QStringLiteral("You can close this tab and return to Kestravin.")));
  EXPECT_TRUE(OAuthLandingPage::html(std::nullopt, false).contains(QStringLiteral("Sign-in not completed")));
  // The ampersands of the inserted entities are not escaped a second time, which holds only if the
  // text's own ampersands are replaced first or in the same pass.
  EXPECT_EQ(escapeHtml(QStringLiteral("<a href='x'>\"&\"</a>")),
            QStringLiteral("&lt;a href=&#x27;x&#x27;&gt;&quot;&amp;&quot;&lt;&#x2F;a&gt;"));
}

TEST_F(GoogleSignInTest, RestoreAtStartUp) {
  const QMap<QString, QString> good = {{W::kRefreshTokenKey, QStringLiteral("g-refresh-1")},
                                       {W::kClientIdKey, QStringLiteral("g-client.apps")},
                                       {W::kAccessTokenKey, QStringLiteral("g-access-1")},
                                       {W::kExpiresAtKey, QStringLiteral("2023-11-14T22:13:20.000Z")},
                                       {W::kUserEmailKey, QStringLiteral("  Google Account ")}};
  // cleared is checked only where it is true; a false there makes no statement about what stays in
  // the storage.
  struct Case {
    const char* name;
    QMap<QString, QString> stored;
    bool signedIn;
    std::optional<QString> problem;
    bool cleared;
  };
  // Without the Z the time could mean any zone, so the session is not restored and the problem is
  // reported.
  QMap<QString, QString> local = good;
  local[W::kExpiresAtKey] = QStringLiteral("2023-11-14T22:13:20.000");
  // A refresh token works just for the client it was issued to, so these entries are of no use
  // here and are removed.
  QMap<QString, QString> foreign = good;
  foreign[W::kClientIdKey] = QStringLiteral("someone-else");
  // The refresh token alone is enough, since a new access token can be fetched with it.
  QMap<QString, QString> noAccess = good;
  noAccess.remove(W::kAccessTokenKey);
  const Case cases[] = {
      {"saved session", good, true, std::nullopt, false},
      {"expiry without UTC designator", local, false, QStringLiteral("no-session"), false},
      {"tokens of another client", foreign, false, std::nullopt, true},
      {"no access token", noAccess, true, std::nullopt, false},
      {"nothing stored", {}, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edges.storage->contents = c.stored;
    auto service = makeService();
    await(service->initialize());
    EXPECT_EQ(service->isSignedIn(), c.signedIn);
    EXPECT_EQ(service->sessionProblem().state(), c.problem);
    if (c.cleared) {
      EXPECT_TRUE(storedSession().isEmpty());
    }
    // The rest needs a session, so the rows that restore none end here.
    if (!c.signedIn) continue;
    // "Google Account" is no address; the notifier shows the placeholder.
    EXPECT_EQ(service->currentUserEmail(), std::nullopt);
    EXPECT_EQ(service->accountNotifier().state(), QStringLiteral("Google Account"));
    // The stored expiry lies in the past (or no access token was kept): the first request refreshes.
    auto client = await(service->getAuthenticatedClient());
    net::HttpRequest about;
    about.url = QUrl(server.base() + QStringLiteral("/drive/v3/about?fields=user(emailAddress)"));
    EXPECT_EQ(await(client->send(about)).status, 200);
    const auto refreshes = server.requestsOf(QStringLiteral("google-token"));
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].form(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    // The requests pile up across rows, and the next row again expects exactly one refresh.
    server.clearRequests();
    // The refreshed token is saved in the background. Waiting for it keeps a late write from
    // landing in the contents that the next row lays out.
    ASSERT_TRUE(test::spinUntil([&] { return edges.storage->contents.value(W::kAccessTokenKey) == server.googleAccessToken; }));
  }

  // Without a configured client nothing is restored.
  edges.storage->contents = good;
  auto config = server.config();
  config.googleClientSecret.reset();
  auto bare = makeService(config);
  await(bare->initialize());
  EXPECT_FALSE(bare->isSignedIn());
  // A missing client secret is found before any browser is opened, and has its own exception type.
  EXPECT_TRUE(failureText<CloudNotConfiguredException>(failureOf(bare->connect())).has_value());
  // A secret kept in secure storage configures it.
  edges.storage->contents.insert(CloudServiceConfig::kGoogleClientSecretKey, QStringLiteral("g-secret"));
  auto withSecret = makeService(config);
  // This works on the entries laid out above, so the unconfigured service has not removed them.
  await(withSecret->initialize());
  EXPECT_TRUE(withSecret->isSignedIn());
}

TEST_F(GoogleSignInTest, RefusalsAndAcceptancesShowAsTheSessionProblem) {
  auto service = makeService();
  signIn(*service);
  auto client = await(service->getAuthenticatedClient());
  net::HttpRequest about;
  about.url = QUrl(server.base() + QStringLiteral("/drive/v3/about?fields=user(emailAddress)"));
  const QString good = server.googleAccessToken;
  // The server now expects another token than the one the client holds. The 401 comes back as an
  // ordinary answer, not as an exception, and the service notes it in passing.
  server.googleAccessToken = QStringLiteral("changed-at-google");
  EXPECT_EQ(await(client->send(about)).status, 401);
  EXPECT_EQ(service->sessionProblem().state(), QStringLiteral("drive-401"));
  server.googleAccessToken = good;
  EXPECT_EQ(await(client->send(about)).status, 200);
  // An accepted request takes the problem back without a new sign-in.
  EXPECT_EQ(service->sessionProblem().state(), std::nullopt);

  // An expired token whose refresh Google refuses.
  server.googleRefreshToken = QStringLiteral("revoked");
  // One hour, after which the access token counts as expired and the client must refresh before it
  // sends.
  edges.clock->advance(3'600'000);
  EXPECT_TRUE(failureText<OAuthRequestException>(failureOf(client->send(about))).has_value());
  EXPECT_EQ(service->sessionProblem().state(), QStringLiteral("oauth-400-invalid_grant"));
  // A refused refresh is shown as a problem but does not sign the user out.
  EXPECT_TRUE(service->isSignedIn());
}

TEST_F(GoogleSignInTest, AnUnsavedSessionIsSavedAgainOnceOnItsNextUse) {
  auto service = makeService();
  // Just the access token's entry is refused. The sign-in still succeeds, with the session held in
  // memory and the failed save shown as the problem.
  edges.storage->refuse = {W::kAccessTokenKey};
  signIn(*service);
  EXPECT_EQ(service->sessionProblem().state(), QStringLiteral("keychain--25299"));
  await(service->ensureAuthorized());  // the one retry, refused again
  EXPECT_EQ(service->sessionProblem().state(), QStringLiteral("keychain--25299"));
  // The storage's log also holds refused calls, so attempts can be counted whether or not they
  // worked.
  auto touches = [&] {
    return std::count_if(edges.storage->log.begin(), edges.storage->log.end(),
                         [](const QString& line) { return line.endsWith(W::kAccessTokenKey); });
  };
  const auto writes = touches();
  edges.storage->refuse.clear();
  await(service->ensureAuthorized());  // no further retry until a refresh or a new sign-in
  EXPECT_EQ(touches(), writes);
  // One attempt at sign-in, one at the first use and none at the second, although the storage
  // would have accepted it by then.
  EXPECT_EQ(writes, 2);
}

// Signing out ends the session in memory whatever the storage does. What could not be deleted
// decides the outcome, and a marker in the preferences, outside the secure storage, tells the next
// start to finish the work.
TEST_F(GoogleSignInTest, SignOutTriesEveryEntryAndKeepsTheMarkerUntilAllAreGone) {
  struct Case {
    const char* name;
    QString refused;
    CloudSignOutCleanup outcome;
    bool band;
  };
  // The leftover notice appears just for the refresh token, the entry from which a session could
  // be restored; a remaining access token gives a partial outcome without it.
  const Case cases[] = {
      {"all removed", QString(), CloudSignOutCleanup::complete, false},
      {"third entry refused", W::kAccessTokenKey, CloudSignOutCleanup::partial, false},
      {"refresh token refused", W::kRefreshTokenKey, CloudSignOutCleanup::sessionKept, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storage and refusals are shared between the rows, and a refusal left from the last one would
    // spoil the sign-in.
    edges.storage->contents.clear();
    edges.storage->refuse.clear();
    auto service = makeService();
    signIn(*service);
    // The server's count also runs on, so the row compares against its own starting point.
    const int revokes = server.countOf(QStringLiteral("google-revoke"));
    // Set after the sign-in, so that the saving succeeds and just the deletion is refused.
    if (!c.refused.isEmpty()) edges.storage->refuse = {c.refused};
    EXPECT_EQ(await(service->signOut()), c.outcome);
    EXPECT_FALSE(service->isSignedIn());
    EXPECT_EQ(service->accountNotifier().state(), std::nullopt);
    // Every entry but the refused one is gone.
    QMap<QString, QString> left = storedSession();
    if (!c.refused.isEmpty()) {
      EXPECT_EQ(left.keys(), QStringList{c.refused});
    } else {
      EXPECT_TRUE(left.isEmpty());
    }
    const std::optional<QString> marker = preferences.getString(W::kSignOutPendingKey);
    EXPECT_EQ(marker.has_value(), c.outcome != CloudSignOutCleanup::complete);
    if (marker) {
      EXPECT_EQ(*marker, QStringLiteral("keychain--25299"));
    }
    EXPECT_EQ(service->signOutLeftover().state().has_value(), c.band);
    // The token is revoked at Google even where its local entry could not be deleted.
    ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("google-revoke")) == revokes + 1; }));
    EXPECT_EQ(server.requestsOf(QStringLiteral("google-revoke")).back().form(QStringLiteral("token")),
              QStringLiteral("g-refresh-1"));
    // Google took it back: the request was one its revoke endpoint accepts.
    EXPECT_EQ(server.revokedTokens.count(QStringLiteral("g-refresh-1")), 1u);
    test::drain();
    if (c.outcome == CloudSignOutCleanup::complete) continue;

    // The next start finishes the clearing and restores nothing, even though the clearing now succeeds.
    edges.storage->refuse.clear();
    auto next = makeService();
    // The refusals are lifted, so the refresh token of the third row could be read and used. The
    // marker is what makes this start clear the entries instead.
    await(next->initialize());
    EXPECT_FALSE(next->isSignedIn());
    EXPECT_TRUE(storedSession().isEmpty());
    EXPECT_FALSE(preferences.getString(W::kSignOutPendingKey).has_value());
  }
}

// A retry that is refused again reports the same outcome and leaves the notice standing; the first
// one that succeeds removes entry, notice and marker together.
TEST_F(GoogleSignInTest, RetryOfAKeptSessionClearsIt) {
  auto service = makeService();
  signIn(*service);
  edges.storage->refuse = {W::kRefreshTokenKey};
  EXPECT_EQ(await(service->signOut()), CloudSignOutCleanup::sessionKept);
  EXPECT_EQ(await(service->retrySignOutCleanup()), CloudSignOutCleanup::sessionKept);
  edges.storage->refuse.clear();
  EXPECT_EQ(await(service->retrySignOutCleanup()), CloudSignOutCleanup::complete);
  EXPECT_EQ(service->signOutLeftover().state(), std::nullopt);
  EXPECT_TRUE(storedSession().isEmpty());
  EXPECT_FALSE(preferences.getString(W::kSignOutPendingKey).has_value());
  // The revocation runs on its own; it ends before the test does.
  ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("google-revoke")) == 1; }));
  test::drain();
}

}  // namespace
}  // namespace kv
