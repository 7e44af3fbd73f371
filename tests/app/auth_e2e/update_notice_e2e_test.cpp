// The daily update check from the program's own start-up: after the first unlock the app root asks the check,
// which reads the version file from a TLS server of the test's own, and the notice shows in the window.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/services/desktop/update_check_service.h"
#include "app/state/preferences_store_provider.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/app/update/version_server.h"
#include "tests/support/snack_bar_text.h"

namespace kv {
namespace {

class UpdateNoticeRunTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    tls = test::makeCertificate();
    saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(tls.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    server = std::make_unique<test::VersionServer>(tls);
    server->answer = [](QSslSocket* socket, const QByteArray&) {
      test::VersionServer::reply(socket, 200, test::versionFile(QStringLiteral("1.4.0"), 140));
    };
    // The real service, only outside the test harness and pointed at the test's server.
    beforeStart = [this](ScopedRootScope& root) {
      root.override<UpdateCheckService>(updateCheckServiceProvider, [this](ProviderScope& s) {
        UpdateCheckService::Dependencies deps;
        deps.preferences = &s.read(preferencesStoreProvider);
        deps.clock = &s.read(clockProvider);
        deps.timers = &s.read(timerFactoryProvider);
        deps.installedBuild = [] { return std::optional<QString>(QStringLiteral("120")); };
        deps.site = server->site();
        return std::make_shared<UpdateCheckService>(std::move(deps));
      });
    };
  }
  void TearDown() override {
    AppRunTest::TearDown();
    QSslConfiguration::setDefaultConfiguration(saved);
  }

  test::TestCertificate tls;
  QSslConfiguration saved;
  std::unique_ptr<test::VersionServer> server;
};

TEST_F(UpdateNoticeRunTest, TheFirstUnlockAnnouncesANewerBuildOnce) {
  createVault();
  EXPECT_TRUE(server->heads.isEmpty());
  clock->advance(5'000);
  const QString message = englishAppLocalizations().updateAvailableMessage(QStringLiteral("1.4.0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::snackBarSays(slot.get(), message); }, 20000));
  EXPECT_EQ(server->heads.size(), 1);
  EXPECT_EQ(scope->read(preferencesStoreProvider).getInt(QStringLiteral("update_check_notified_build")), 140);
  // Six hours later the day is not over: no second fetch, no second notice.
  ui::SnackBarHost::of(slot.get()).removeCurrent();
  clock->advance(21'600'000);
  settle();
  EXPECT_EQ(server->heads.size(), 1);
  EXPECT_FALSE(ui::SnackBarHost::of(slot.get()).isShowing());
}

}  // namespace
}  // namespace kv
