#pragma once

// A root scope with the desktop services the home screen and the vault parts use: the clipboard and the
// deep links over a fake host, injected time and a preferences store in a private folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/state/preferences_store_provider.h"
#include "app/ui/parts/toast.h"
#include "app/services/crypto_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "platform/ui/reduce_motion.h"
#include "tests/app/desktop/fake_host.h"

namespace kv::test {

// Runs the event loop until the condition holds (at most 400 rounds of pending events; no waiting on time).
inline bool until(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return condition();
}

// The plain system clipboard, recorded.
class RecordingBoard final : public PlainClipboard {
 public:
  void setText(const QString& t) override { text_ = t; }
  std::optional<QString> text() const override { return text_; }
  void clear() override { text_.reset(); }
  std::optional<QString> text_;
};

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefsDir.isValid());
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    scope.override<ClipboardService>(clipboardServiceProvider, clipboard);
    scope.override<DesktopDeepLinkService>(deepLinkServiceProvider, deepLinks);
    scope.override<PreferencesStore>(preferencesStoreProvider,
                                     [this](ProviderScope&) { return std::make_shared<PreferencesStore>(prefsDir.path()); });
    host.answerWith("copySensitive", [this](const MethodCall& call) {
      copies.push_back(call.arguments["text"].toString());
      return MethodResponse::success(true);
    });
    host.answerWith("clear", [](const MethodCall&) { return MethodResponse::success(true); });
    TovikToast::setAccessibleNavigationOverride(false);
    window.resize(420, 760);
    navigator = new ui::Navigator(&window);
    navigator->resize(window.size());
  }

  void TearDown() override {
    TovikToast::dismiss();
    TovikToast::setAccessibleNavigationOverride(std::nullopt);
    CryptoService::resetForTesting();
  }

  void showWindow() {
    window.show();
    navigator->resize(window.size());
    drain();
  }

  // The modal routes open over the window, oldest first.
  QList<ui::ModalRoute*> routes() {
    QList<ui::ModalRoute*> out;
    for (QWidget* entry : ui::OverlayHost::of(&window).entries()) {
      if (auto* route = qobject_cast<ui::ModalRoute*>(entry)) out.push_back(route);
    }
    return out;
  }

  std::shared_ptr<kv::testing::TestClock> clock = std::make_shared<kv::testing::TestClock>();
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(*clock);
  MessengerPair pair;
  FakeHostChannel host{pair.host(), ClipboardService::kChannelName};
  FakeHostChannel linkHost{pair.host(), DesktopDeepLinkService::kChannelName};
  std::shared_ptr<RecordingBoard> board = std::make_shared<RecordingBoard>();
  std::shared_ptr<ClipboardService> clipboard = std::make_shared<ClipboardService>(&pair.application(), timers, board);
  std::shared_ptr<DesktopDeepLinkService> deepLinks =
      std::make_shared<DesktopDeepLinkService>(&pair.application(), timers);
  std::vector<QString> copies;
  QTemporaryDir prefsDir;
  // After the services it binds, so it lets go of them first.
  ScopedRootScope scope;
  ui::ScopedReduceMotion still{true};
  QWidget window;
  ui::Navigator* navigator = nullptr;
};

}  // namespace kv::test
