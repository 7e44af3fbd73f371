/*
 * Drives the host window's custom title bar over a method channel. Outgoing calls run through
 * _invoke(), which turns channel errors into a null reply, so callers decode a reply instead of
 * catching. State replies pass through WindowChromeState::fromReply() and are published in
 * _chromeState; hover and press reports come the other way, through handleCall(). That handler is
 * installed by the first setCustomChrome(), so host events are not handled before it. The service
 * must be owned by a shared_ptr, because its coroutines take shared_from_this() to stay alive
 * while they wait.
 */
#include "app/services/desktop/window_chrome_service.h"

#include "app/services/crypto_errors.h"

namespace kv {

namespace {

// A host may send a whole size as an integer, 32 instead of 32.0, so both kinds count as numbers.
bool isNumber(const ChannelValue& v) { return v.isInteger() || v.isDouble(); }

// All four values are needed; one missing or not a number gives no rectangle. Left 10, top 0,
// width 46 and height 32 give QRectF(10, 0, 46, 32): size, not right and bottom edges.
std::optional<QRectF> rectFrom(const ChannelValue& v) {
  if (!v.isMap()) return std::nullopt;
  const ChannelValue& left = v["left"];
  const ChannelValue& top = v["top"];
  const ChannelValue& width = v["width"];
  const ChannelValue& height = v["height"];
  if (!isNumber(left) || !isNumber(top) || !isNumber(width) || !isNumber(height)) return std::nullopt;
  return QRectF(left.toDouble(), top.toDouble(), width.toDouble(), height.toDouble());
}

std::optional<CaptionButton> captionButtonFrom(const ChannelValue& v) {
  if (v == ChannelValue("minimize")) return CaptionButton::minimize;
  if (v == ChannelValue("maximize")) return CaptionButton::maximize;
  if (v == ChannelValue("close")) return CaptionButton::close;
  return std::nullopt;
}

}  // namespace

WindowChromeState WindowChromeState::fromReply(const ChannelValue& reply) {
  WindowChromeState state;
  if (!reply.isMap()) return state;
  state.enabled = reply["enabled"] == ChannelValue(true);
  state.maximized = reply["maximized"] == ChannelValue(true);
  // The test is turned round on purpose: only an explicit false makes the window inactive, so a
  // reply without this key keeps the default of true. The two flags above need an explicit true.
  state.active = reply["active"] != ChannelValue(false);
  state.captionHeight = isNumber(reply["captionHeight"]) ? reply["captionHeight"].toDouble() : 0.0;
  state.buttonWidth = isNumber(reply["buttonWidth"]) ? reply["buttonWidth"].toDouble() : 0.0;
  const ChannelValue& buttons = reply["buttons"];
  state.minimizeRect = rectFrom(buttons["minimize"]);
  state.maximizeRect = rectFrom(buttons["maximize"]);
  state.closeRect = rectFrom(buttons["close"]);
  return state;
}

// Other exception types still pass to the caller. This coroutine takes no shared_from_this() of
// its own and relies on the calling method to hold the service until the reply is in.
QCoro::Task<ChannelValue> WindowsWindowChromeService::_invoke(const char* method, ChannelValue arguments) {
  try {
    auto invoking = _channel.invoke(method, arguments);
    ChannelValue value = co_await invoking;
    co_return value;
  } catch (const MissingPluginException&) {
  } catch (const PlatformException&) {
  }
  co_return ChannelValue();
}

QCoro::Task<WindowChromeCapabilities> WindowsWindowChromeService::getCapabilities() {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  auto invoking = _invoke("getCapabilities");
  const ChannelValue answer = co_await invoking;
  // A failed call arrives here as null, so it reads the same as a host without support.
  if (!answer.isMap()) co_return WindowChromeCapabilities{QStringLiteral("unsupported"), false};
  const ChannelValue& reason = answer["reason"];
  co_return WindowChromeCapabilities{reason.isString() ? reason.toString() : QStringLiteral("unsupported"),
                                     answer["supported"] == ChannelValue(true)};
}

QCoro::Task<WindowChromeState> WindowsWindowChromeService::getState() {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  auto invoking = _invoke("getState");
  const ChannelValue answer = co_await invoking;
  const WindowChromeState state = WindowChromeState::fromReply(answer);
  // Published even after a failed call, when it is the default state with the custom chrome off.
  // Until the first reply observers see none.
  _chromeState.setState(state);
  co_return state;
}

QCoro::Task<WindowChromeState> WindowsWindowChromeService::setCustomChrome(bool enabled, bool buttonsOnLeft) {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  // Installed before the call, so that an event the host sends while it switches the chrome finds
  // a handler.
  _ensureHandler();
  ChannelMap args{{"enabled", enabled},
                  {"captionHeight", kCaptionHeight},
                  {"buttonWidth", kButtonWidth},
                  {"buttonsOnLeft", buttonsOnLeft}};
  auto invoking = _invoke("setCustomChrome", ChannelValue(std::move(args)));
  const ChannelValue answer = co_await invoking;
  const WindowChromeState state = WindowChromeState::fromReply(answer);
  _chromeState.setState(state);
  co_return state;
}

QCoro::Task<> WindowsWindowChromeService::setInteractiveRects(QList<QRectF> rects) {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  ChannelList list;
  // Rectangles past the limit are dropped: of 70, those at index 0 to 63 are sent. An empty list
  // is still sent as an empty list.
  for (qsizetype i = 0; i < rects.size() && i < kMaxInteractiveRects; ++i) {
    const QRectF& r = rects.at(i);
    list.emplace_back(ChannelMap{{"left", r.left()}, {"top", r.top()}, {"width", r.width()}, {"height", r.height()}});
  }
  ChannelMap args{{"rects", ChannelValue(std::move(list))}};
  auto invoking = _invoke("setInteractiveRects", ChannelValue(std::move(args)));
  co_await invoking;
}

QCoro::Task<> WindowsWindowChromeService::setBackgroundColor(quint32 argb) {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  // Widened so that a colour with its top bit set stays positive: 0xFF202020 travels as
  // 4280295456, not as a negative 32-bit number.
  ChannelMap args{{"color", ChannelValue(static_cast<long long>(argb))}};
  auto invoking = _invoke("setBackgroundColor", ChannelValue(std::move(args)));
  co_await invoking;
}

QCoro::Task<bool> WindowsWindowChromeService::_action(const char* action) {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  ChannelMap args{{"action", action}};
  auto invoking = _invoke("performAction", ChannelValue(std::move(args)));
  const ChannelValue answer = co_await invoking;
  // True only when the host answered true; a failed call gives null and so false.
  co_return answer == ChannelValue(true);
}

QCoro::Task<bool> WindowsWindowChromeService::minimize() { return _action("minimize"); }
QCoro::Task<bool> WindowsWindowChromeService::toggleMaximize() { return _action("toggleMaximize"); }
QCoro::Task<bool> WindowsWindowChromeService::close() { return _action("close"); }

// Done on first need and not in the constructor, because shared_from_this() works only once a
// shared_ptr owns the object. The flag keeps later calls from registering again.
void WindowsWindowChromeService::_ensureHandler() {
  if (_handlerInstalled) return;
  _handlerInstalled = true;
  _channel.setAsyncHandler(shared_from_this(), &WindowsWindowChromeService::handleCall);
}

QCoro::Task<ChannelValue> WindowsWindowChromeService::handleCall(MethodCall call) {
  std::shared_ptr<WindowsWindowChromeService> self = shared_from_this();
  const ChannelValue args = call.arguments.isMap() ? call.arguments : ChannelValue(ChannelMap{});
  if (call.method == QLatin1String("onCaptionButtonState")) {
    // Both fields are replaced together, so a report without a known pressed button clears the
    // earlier one.
    _captionButtons.setState(CaptionButtonsState{captionButtonFrom(args["hovered"]), captionButtonFrom(args["pressed"])});
  } else if (call.method == QLatin1String("onWindowStateChanged")) {
    // The event only triggers a fresh query; getState() publishes the result, and the event's own
    // arguments are not used.
    auto refreshing = getState();
    co_await refreshing;
  }
  co_return ChannelValue();
}

const Provider<WindowsWindowChromeService> windowChromeServiceProvider(
    "windowChromeService", [](ProviderScope& scope) {
      return std::make_shared<WindowsWindowChromeService>(scope.read(desktopHostLinkProvider).messenger);
    });

}  // namespace kv
