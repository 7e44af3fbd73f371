// What the app root starts only after the first frame of the page the start-up settles on.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "app/models/password_template.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/state/preferences_store_provider.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/platform/net/raw_http_client.h"

#include <QEvent>

namespace kv {
namespace {

// Notes the first paint of the unlock screen's password field.
class PasswordPaintWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("authPasswordField")) drawn = true;
    return QObject::eventFilter(watched, event);
  }
  bool drawn = false;
};

class FirstFrameTest : public test::AppRunTest {
 protected:
  // The real bridge on a port of the system's choice, switched on; its making is noted.
  void watchBridge() {
    beforeStart = [this](ScopedRootScope& root) {
      root.override<LocalBridgeService>(localBridgeServiceProvider, [this](ProviderScope& reader) {
        ++bridgeBuilds;
        builtBeforeDrawn = builtBeforeDrawn || !paints.drawn;
        PreferencesStore& preferences = reader.read(preferencesStoreProvider);
        preferences.setBool(QStringLiteral("local_bridge_enabled"), true);
        LocalBridgeService::Dependencies deps;
        deps.preferences = &preferences;
        deps.storage = []() -> SecureKeyValueStore& { return SecureStorageFacade::backend(); };
        deps.clock = &reader.read(clockProvider);
        deps.timers = &reader.read(timerFactoryProvider);
        deps.languageCode = [] { return QStringLiteral("en"); };
        deps.limits.port = 0;
        auto service = std::make_shared<LocalBridgeService>(std::move(deps));
        bridge = service.get();
        return service;
      });
    };
  }

  PasswordPaintWatch paints;
  int bridgeBuilds = 0;
  bool builtBeforeDrawn = false;
  LocalBridgeService* bridge = nullptr;
};

TEST_F(FirstFrameTest, TheBridgeStartsOnceTheUnlockScreenIsDrawnAndTheTemplatesLoadBesideIt) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  quit();

  watchBridge();
  TemplateRepository::clearCachesForTest();
  qApp->installEventFilter(&paints);
  launch();
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_TRUE(until([&] { return bridgeBuilds > 0; }));
  qApp->removeEventFilter(&paints);
  EXPECT_TRUE(paints.drawn);
  EXPECT_FALSE(builtBeforeDrawn);
  EXPECT_EQ(bridgeBuilds, 1);

  ASSERT_NE(bridge, nullptr);
  test::await(bridge->initialized());
  ASSERT_TRUE(bridge->isListening());
  test::RawHttpClient client(bridge->port());
  ASSERT_TRUE(client.waitConnected());
  // A request that names no extension's origin is refused, by the bridge itself.
  client.send("OPTIONS /v2/hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(test::statusOf(client.readUntilClosed()), 403);

  // The templates the start loads beside its screens arrive too.
  EXPECT_TRUE(until([] { return TemplateRepository::loadedTemplates().has_value(); }));
  EXPECT_FALSE(TemplateRepository::loadedTemplates()->isEmpty());
}

}  // namespace
}  // namespace kv
