// The daily update check against a version server of the test's own on the loopback address, over TLS with a
// certificate made for the run.

#include "app/services/desktop/update_check_service.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "platform/async/testing/test_clock.h"
#include "platform/net/http_client.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/update/version_server.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::makeCertificate;
using test::TestCertificate;
using test::VersionServer;
using test::versionFile;

// Runs the service against a local TLS server with a test clock and a temporary preferences store.
// Each call of make() builds a new service from the current fields, so whatever carries over from
// one check to the next went through the preferences. Set testRun, packaged, site or sharedClient
// before calling make() or check(), since they are read when the service is built.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls = makeCertificate();
    ASSERT_FALSE(tls.certificate.isNull());
    ASSERT_FALSE(tls.key.isNull());
    // The default TLS configuration belongs to the whole process, so the old one is kept and
    // TearDown puts it back for later tests.
    saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    // The certificate is self-signed, so a client accepts the server only once it is listed as an
    // authority.
    trusting.addCaCertificate(tls.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    preferences = std::make_unique<PreferencesStore>(dir.path());
    server = std::make_unique<VersionServer>(tls);
    // Reads the file field at each request, so a test can change the answer between checks just by
    // assigning to it.
    server->answer = [this](QSslSocket* socket, const QByteArray&) { VersionServer::reply(socket, 200, file); };
  }
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }

  // The default build of 120 lies just below the 121 in the default file, so a plain check finds
  // an update. nullopt stands for a build that is not known.
  std::unique_ptr<UpdateCheckService> make(std::optional<QString> build = QStringLiteral("120")) {
    UpdateCheckService::Dependencies deps;
    deps.preferences = preferences.get();
    deps.clock = &clock;
    deps.timers = &timers;
    deps.testRun = testRun;
    deps.packaged = packaged;
    deps.installedBuild = [build] { return build; };
    deps.client = sharedClient;
    // An empty site means the test's own server, whose port is known only once it listens.
    deps.site = site.isEmpty() ? server->site() : site;
    return std::make_unique<UpdateCheckService>(std::move(deps));
  }

  // The temporary service lives to the end of the full expression, so it outlasts the task awaited
  // in it.
  std::optional<AvailableUpdate> check() { return test::await(make()->check()); }
  // A check uses up its day, so a test moves on by one before it expects another request.
  void nextDay() { clock.advance(UpdateCheckService::kDayMs); }

  TestCertificate tls;
  QSslConfiguration saved;
  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> preferences;
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  std::unique_ptr<VersionServer> server;
  QByteArray file = versionFile(QStringLiteral("1.2.3"), 121);
  bool testRun = false;
  bool packaged = false;
  std::shared_ptr<net::HttpClient> sharedClient;
  QUrl site;
  bool redirectToPlain = false;
};

// The build has to be a whole number from 1 to 1'000'000 and the version three numbers of at most
// three digits. The schema has to be the number 1, and the entry has to be the one for linux. In
// the line feed case the text holds a backslash and an n, which JSON decodes to a line feed, so a
// match that tolerates a trailing line break would wrongly accept it.
TEST(UpdateCheckParse, TheVersionFileRules) {
  struct Case {
    const char* name;
    QByteArray text;
    std::optional<qint64> build;
  };
  const Case cases[] = {
      {"highest build", versionFile(QStringLiteral("1.2.3"), 1'000'000), 1'000'000},
      {"lowest build", versionFile(QStringLiteral("999.0.10"), 1), 1},
      {"build over the top", versionFile(QStringLiteral("1.2.3"), 1'000'001), std::nullopt},
      {"build zero", versionFile(QStringLiteral("1.2.3"), 0), std::nullopt},
      {"two numbers", versionFile(QStringLiteral("1.2"), 5), std::nullopt},
      {"four numbers", versionFile(QStringLiteral("1.2.3.4"), 5), std::nullopt},
      {"four digits", versionFile(QStringLiteral("1.2.1000"), 5), std::nullopt},
      {"line feed after", versionFile(QStringLiteral("1.2.3\\n"), 5), std::nullopt},
      {"another platform only", versionFile(QStringLiteral("1.2.3"), 5, "windows"), std::nullopt},
      {"schema 2", R"({"schema":2,"linux":{"version":"1.2.3","build":5}})", std::nullopt},
      {"schema as text", R"({"schema":"1","linux":{"version":"1.2.3","build":5}})", std::nullopt},
      {"build as text", R"({"schema":1,"linux":{"version":"1.2.3","build":"5"}})", std::nullopt},
      {"build with a fraction", R"({"schema":1,"linux":{"version":"1.2.3","build":5.5}})", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"not JSON", "schema=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AvailableUpdate> parsed = UpdateCheckService::parse(QString::fromUtf8(c.text));
    // A refused file gives nullopt, and so does the expected value, so accepted and refused cases
    // share one comparison.
    EXPECT_EQ(parsed ? std::optional<qint64>(parsed->build) : std::nullopt, c.build);
  }
  EXPECT_EQ(UpdateCheckService::parse(QString::fromUtf8(versionFile(QStringLiteral("1.2.3"), 7)))->version,
            QStringLiteral("1.2.3"));
}

// The language code is lowered for the path, so "PT" gives /pt/. English and a language without a
// page of its own, here "it", lead to the root page.
TEST(UpdateCheckPage, TheDownloadPageOfEachLanguage) {
  const QUrl site(QStringLiteral("https://updates.example"));
  EXPECT_EQ(UpdateCheckService::downloadPage(site, QStringLiteral("PT")), QStringLiteral("https://updates.example/pt/#platforms"));
  EXPECT_EQ(UpdateCheckService::downloadPage(site, QStringLiteral("de")), QStringLiteral("https://updates.example/de/#platforms"));
  EXPECT_EQ(UpdateCheckService::downloadPage(site, QStringLiteral("it")), QStringLiteral("https://updates.example/#platforms"));
  EXPECT_EQ(UpdateCheckService::downloadPage(site, QStringLiteral("en")), QStringLiteral("https://updates.example/#platforms"));
}

TEST_F(UpdateCheckTest, ANewerBuildIsAnnouncedOnceOverTls) {
  // Installed 120, file 121, already told about 121: nothing.
  preferences->setInt(QStringLiteral("update_check_notified_build"), 121);
  // 121 is newer than the installed 120 but not newer than the build already told about, so the
  // request goes out and nothing is announced.
  EXPECT_FALSE(check().has_value());
  ASSERT_EQ(server->heads.size(), 1);
  EXPECT_TRUE(server->heads[0].startsWith("GET /version.json HTTP/1.1\r\n"));
  // Asks for an uncompressed body. The head is lowered first because header names do not depend on
  // case.
  EXPECT_TRUE(server->heads[0].toLower().contains("accept-encoding: identity\r\n"));

  nextDay();
  preferences->setInt(QStringLiteral("update_check_notified_build"), 120);
  const std::optional<AvailableUpdate> update = check();
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->version, QStringLiteral("1.2.3"));
  EXPECT_EQ(update->build, 121);
  // A different service object does the marking, so the build has to land in the shared
  // preferences to be seen by later checks.
  make()->markNotified(update->build);
  EXPECT_EQ(preferences->getInt(QStringLiteral("update_check_notified_build")), 121);

  // A file no newer than the running build, and a build that is unknown or not a number.
  nextDay();
  file = versionFile(QStringLiteral("1.2.0"), 120);
  EXPECT_FALSE(check().has_value());
  // Build 500 is newer than the installed and the notified ones, so in the next cases only the
  // unusable installed build can prevent an update.
  file = versionFile(QStringLiteral("1.3.0"), 500);
  for (const std::optional<QString>& build : {std::optional<QString>(), std::optional<QString>(QStringLiteral("x1"))}) {
    nextDay();
    const int before = server->heads.size();
    EXPECT_FALSE(test::await(make(build)->check()).has_value());
    // The request count stays the same: without a usable installed build there is nothing to
    // compare, and the server is not asked.
    EXPECT_EQ(server->heads.size(), before);
  }
  nextDay();
  // White space around the build number is ignored: " 499\n" is read as 499, and 500 is newer.
  EXPECT_EQ(test::await(make(QStringLiteral(" 499\n"))->check())->build, 500);
}

TEST_F(UpdateCheckTest, AtMostOneCheckEveryTwentyFourHours) {
  check();
  ASSERT_EQ(server->heads.size(), 1);
  // One minute short of the day no request goes out; the further 60'000 ms below make it exactly
  // kDayMs, which is enough.
  clock.advance(UpdateCheckService::kDayMs - 60'000);
  EXPECT_FALSE(check().has_value());
  EXPECT_EQ(server->heads.size(), 1);
  clock.advance(60'000);
  // The same build comes back because nothing has marked it as notified; check() alone does not
  // silence it.
  EXPECT_TRUE(check().has_value());
  EXPECT_EQ(server->heads.size(), 2);
  // A clock set back leaves a stored time in the future, which does not hold the check.
  clock.setNowMs(clock.nowMs() - 3 * UpdateCheckService::kDayMs);
  check();
  EXPECT_EQ(server->heads.size(), 3);
  // The future time is overwritten with the present one, so the next day is counted from the
  // corrected clock.
  EXPECT_EQ(preferences->getInt(QStringLiteral("update_check_last_ms")), clock.nowMs());
}

// The cap is 16384 bytes inclusive. The padding is blanks, which JSON allows after the object, so
// the two padded files differ in size alone. Without a length header the limit can only be noticed
// while the body is read.
TEST_F(UpdateCheckTest, TheFileIsBoundedBeforeAndWhileItIsRead) {
  const QByteArray valid = versionFile(QStringLiteral("1.2.3"), 121);
  struct Case {
    const char* name;
    std::function<void(QSslSocket*)> answer;
    bool update;
  };
  const Case cases[] = {
      {"16,384 bytes without a length",
       [&](QSslSocket* s) { VersionServer::reply(s, 200, valid + QByteArray(16384 - valid.size(), ' '), false); }, true},
      {"16,385 bytes without a length",
       [&](QSslSocket* s) { VersionServer::reply(s, 200, valid + QByteArray(16385 - valid.size(), ' '), false); }, false},
      {"a declared length over the cap",
       [&](QSslSocket* s) {
         // The body stops far short of the declared 20000 bytes and the connection stays open, so
         // only the declared length can settle the check without waiting for the rest.
         s->write("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + valid);
         s->flush();
       },
       false},
      {"another status", [&](QSslSocket* s) { VersionServer::reply(s, 404, valid); }, false},
      {"not UTF-8", [&](QSslSocket* s) { VersionServer::reply(s, 200, valid + "\xff"); }, false},
      {"compressed anyway",
       [&](QSslSocket* s) { VersionServer::reply(s, 200, qCompress(valid), true, "Content-Encoding: gzip\r\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own day, or the daily limit would refuse it before the server is asked.
    nextDay();
    server->answer = [&c](QSslSocket* socket, const QByteArray&) { c.answer(socket); };
    EXPECT_EQ(check().has_value(), c.update);
  }
}

TEST_F(UpdateCheckTest, AStalledServerIsCutAtTenSecondsOverall) {
  // The head comes after 6 seconds, then the body stalls: neither the head's nor the body's own deadline has
  // passed at 10 seconds, the whole fetch's has.
  server->answer = [](QSslSocket*, const QByteArray&) {};
  auto service = make();
  // The outer optional tells whether the check has finished, the inner one holds its result. A
  // finished check without an update is therefore distinct from one still running.
  std::optional<std::optional<AvailableUpdate>> result;
  // The pointers are passed as parameters because a coroutine keeps these in its frame. Captures
  // would live in the lambda object, a temporary that is gone after this statement while the
  // coroutine is still suspended.
  auto running = [](UpdateCheckService* s, std::optional<std::optional<AvailableUpdate>>* out) -> QCoro::Task<> {
    auto checking = s->check();
    *out = co_await std::move(checking);
  }(service.get(), &result);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->sockets.size() == 1; }, 10000));
  clock.advance(6'000);
  server->sockets[0]->write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"schema\":1,");
  server->sockets[0]->flush();
  // Real time has to pass for the bytes to cross the socket; the test clock does not move them.
  QTest::qWait(200);
  // 6'000 and 3'999 make 9'999 ms, one short of the limit, so the check must still be running. The
  // single millisecond below reaches 10'000.
  clock.advance(3'999);
  QTest::qWait(100);
  EXPECT_FALSE(result.has_value());
  clock.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_FALSE(result->has_value());
}

TEST_F(UpdateCheckTest, OnlyHttpsForTheSiteAndForRedirects) {
  // Counts bare TCP connections, so even an attempt that never sends a request would show.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  int plainConnections = 0;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] { ++plainConnections; });
  const QByteArray toPlain = "Location: http://localhost:" + QByteArray::number(plain.serverPort()) + "/version.json\r\n";
  server->answer = [&](QSslSocket* socket, const QByteArray& head) {
    if (head.startsWith("GET /moved.json")) {
      VersionServer::reply(socket, 200, file);
    } else if (redirectToPlain) {
      VersionServer::reply(socket, 302, {}, true, toPlain);
    } else {
      VersionServer::reply(socket, 302, {}, true, "Location: /moved.json\r\n");
    }
  };
  redirectToPlain = false;
  EXPECT_TRUE(check().has_value());
  // One request for /version.json and one for /moved.json: a redirect that stays on HTTPS is
  // followed.
  EXPECT_EQ(server->heads.size(), 2);
  nextDay();
  redirectToPlain = true;
  EXPECT_FALSE(check().has_value());
  // New connections are reported through the event loop, so it runs a little longer to let a late
  // one be counted.
  QTest::qWait(100);
  EXPECT_EQ(plainConnections, 0);

  nextDay();
  // The site itself is plain HTTP this time, and the check has to end before it connects.
  site = QUrl(QStringLiteral("http://localhost:%1").arg(plain.serverPort()));
  EXPECT_FALSE(check().has_value());
  QTest::qWait(100);
  EXPECT_EQ(plainConnections, 0);
}

TEST_F(UpdateCheckTest, NothingGoesOutWhenUnsupportedOrSwitchedOff) {
  // Either flag alone is enough to make the service unsupported.
  for (const auto& [test, package] : {std::pair{true, false}, std::pair{false, true}}) {
    testRun = test;
    packaged = package;
    EXPECT_FALSE(make()->supported());
    EXPECT_FALSE(check().has_value());
  }
  // An unsupported check stores no time, so it does not use up the day for a later one.
  EXPECT_FALSE(preferences->containsKey(QStringLiteral("update_check_last_ms")));
  testRun = packaged = false;
  auto notifier = std::make_shared<UpdateCheckEnabledNotifier>(std::shared_ptr<UpdateCheckService>(make()));
  EXPECT_EQ(notifier->state(), std::optional<bool>(true));  // on when never set
  notifier->setEnabled(false);
  EXPECT_EQ(notifier->state(), std::optional<bool>(false));
  EXPECT_EQ(preferences->getBool(QStringLiteral("update_check_enabled")), false);
  // check() builds another service, so the switch takes effect through the stored preference and
  // not through the notifier's own object.
  EXPECT_FALSE(check().has_value());
  // Covers the whole test: neither the unsupported cases nor the one switched off reached the
  // server.
  EXPECT_EQ(server->heads.size(), 0);
}

// The check closes only a client it made: a client shared with others keeps serving them.
TEST_F(UpdateCheckTest, ASharedClientIsLeftOpen) {
  // Runs on the test's timers, so its deadlines do not move while the clock stands still.
  sharedClient = std::make_shared<net::HttpClient>(timers);
  server->answer = [this](QSslSocket* socket, const QByteArray& head) {
    // Leaves /other open, so that it is still pending while the update check runs on the same
    // client.
    if (!head.startsWith("GET /other")) VersionServer::reply(socket, 200, file);
  };
  net::HttpRequest other;
  other.url = server->site().resolved(QUrl(QStringLiteral("/other")));
  auto othersRequest = sharedClient->send(other);
  // Waiting for the head makes sure that the first entry in sockets belongs to /other before the
  // check adds its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->heads.size() == 1; }, 10000));
  EXPECT_TRUE(check().has_value());
  // The one request left is /other; closing the client at the end of the check would have ended
  // it.
  EXPECT_EQ(sharedClient->pendingCount(), 1);
  VersionServer::reply(server->sockets[0], 200, "still served");
  EXPECT_EQ(test::await(std::move(othersRequest)).body, "still served");
}

}  // namespace
}  // namespace kv
