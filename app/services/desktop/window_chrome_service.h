#pragma once

// The custom title bar (channel "kestravin/window_chrome"): turning it on and off, caption metrics and window
// colour, the caption actions, and the window and caption-button state the host reports.

#include "app/services/desktop/host_channel.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace kv {

enum class CaptionButton { minimize, maximize, close };

struct CaptionButtonsState {
  std::optional<CaptionButton> hovered;
  std::optional<CaptionButton> pressed;

  bool operator==(const CaptionButtonsState&) const = default;
};

struct WindowChromeState {
  bool enabled = false;
  bool maximized = false;
  bool active = true;
  double captionHeight = 0.0;
  double buttonWidth = 0.0;
  std::optional<QRectF> minimizeRect;
  std::optional<QRectF> maximizeRect;
  std::optional<QRectF> closeRect;

  // Anything that is not a map (a failed call too) gives the default state.
  static WindowChromeState fromReply(const ChannelValue& reply);

  bool operator==(const WindowChromeState&) const = default;
};

struct WindowChromeCapabilities {
  QString reason;
  bool supported = false;
};

class WindowsWindowChromeService : public std::enable_shared_from_this<WindowsWindowChromeService> {
 public:
  static constexpr const char* kChannelName = "kestravin/window_chrome";
  static constexpr double kCaptionHeight = 32.0;
  static constexpr double kButtonWidth = 46.0;
  static constexpr int kMaxInteractiveRects = 64;

  explicit WindowsWindowChromeService(BinaryMessenger* messenger) : _channel(kChannelName, messenger) {}

  StateNotifier<CaptionButtonsState>& captionButtons() { return _captionButtons; }
  StateNotifier<std::optional<WindowChromeState>>& chromeState() { return _chromeState; }

  QCoro::Task<WindowChromeCapabilities> getCapabilities();
  QCoro::Task<WindowChromeState> getState();
  QCoro::Task<WindowChromeState> setCustomChrome(bool enabled, bool buttonsOnLeft = false);
  QCoro::Task<> setInteractiveRects(QList<QRectF> rects);
  QCoro::Task<> setBackgroundColor(quint32 argb);
  QCoro::Task<bool> minimize();
  QCoro::Task<bool> toggleMaximize();
  QCoro::Task<bool> close();
  QCoro::Task<ChannelValue> handleCall(MethodCall call);

 private:
  class CaptionButtonsNotifier : public StateNotifier<CaptionButtonsState> {
   public:
    CaptionButtonsNotifier() : StateNotifier<CaptionButtonsState>({}) {}
    using StateNotifier<CaptionButtonsState>::setState;
  };
  class ChromeStateNotifier : public StateNotifier<std::optional<WindowChromeState>> {
   public:
    ChromeStateNotifier() : StateNotifier<std::optional<WindowChromeState>>(std::nullopt) {}
    using StateNotifier<std::optional<WindowChromeState>>::setState;
  };

  // The host's value; null when the channel is missing or the host answered with an error.
  QCoro::Task<ChannelValue> _invoke(const char* method, ChannelValue arguments = {});
  QCoro::Task<bool> _action(const char* action);
  void _ensureHandler();

  HostChannel _channel;
  CaptionButtonsNotifier _captionButtons;
  ChromeStateNotifier _chromeState;
  bool _handlerInstalled = false;
};

extern const Provider<WindowsWindowChromeService> windowChromeServiceProvider;

}  // namespace kv
