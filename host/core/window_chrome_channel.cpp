#include "host/core/window_chrome_channel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "host/core/host_log.h"
#include "host/platform/window_manager_drag.h"
#include "host/platform/x11_backdrop.h"

namespace kv::host {

namespace {

const char* buttonName(WindowChromeChannel::Button button) {
  switch (button) {
    case WindowChromeChannel::Minimize:
      return "minimize";
    case WindowChromeChannel::Maximize:
      return "maximize";
    case WindowChromeChannel::Close:
      return "close";
    case WindowChromeChannel::None:
      break;
  }
  return nullptr;
}

ChannelValue buttonValue(WindowChromeChannel::Button button) {
  const char* name = buttonName(button);
  return name ? ChannelValue(name) : ChannelValue();
}

// A finite number sent as a double or an integer.
std::optional<double> finiteNumber(const ChannelValue& value) {
  if (!value.isDouble() && !value.isInteger()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

ChannelValue rectValue(const QRectF& r) {
  return ChannelMap{{"left", r.left()}, {"top", r.top()}, {"width", r.width()}, {"height", r.height()}};
}

}  // namespace

WindowChromeChannel::WindowChromeChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window)
    : QObject(parent), _window(window), _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) { handle(call, result); });
  // Mouse events reach the application's widgets inside the window; the caption is theirs to draw only.
  qApp->installEventFilter(this);
}

WindowChromeChannel::~WindowChromeChannel() { shutdown(); }

void WindowChromeChannel::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  qApp->removeEventFilter(this);
  _channel.setMethodCallHandler({});
}

double WindowChromeChannel::scale() const {
  const double ratio = _window ? _window->devicePixelRatioF() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

const char* WindowChromeChannel::refusal() const {
  // Under Wayland the compositor's frame does not come back once a window went frameless (Qt 6.4 lets go of
  // its server-side decoration for good), so the window keeps the native title bar there.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return "unsupported_os";
  if (!_window) return "no_view";
  return nullptr;
}

QRectF WindowChromeChannel::buttonRect(Button button) const {
  if (button == None || !_window) return {};
  const double s = scale();
  // Whole device pixels, as the window manager draws them.
  const double width = std::lround(s * _buttonWidth) / s;
  const double height = std::lround(s * _captionHeight) / s;
  const int position = button == Close ? 0 : button == Maximize ? 1 : 2;
  const double left = _buttonsOnLeft ? width * position : _window->width() - width * (position + 1);
  return QRectF(left, 0, width, height);
}

WindowChromeChannel::Hit WindowChromeChannel::hitTest(QPointF point, Qt::Edges* edges) const {
  if (!_enabled || !_window) return Hit::Client;
  const bool maximized = _window->isMaximized() || _window->isFullScreen();
  if (!maximized) {
    Qt::Edges found;
    const double w = _window->width();
    const double h = _window->height();
    if (point.y() < kResizeBorder) found |= Qt::TopEdge;
    if (point.y() >= h - kResizeBorder) found |= Qt::BottomEdge;
    // The top band's corners are wider, as on the desktop's own frames.
    const double side = (found & Qt::TopEdge) ? 2 * kResizeBorder : kResizeBorder;
    if (point.x() < side) found |= Qt::LeftEdge;
    if (point.x() >= w - side) found |= Qt::RightEdge;
    if (found) {
      if (edges) *edges = found;
      return Hit::ResizeEdge;
    }
  }
  if (point.y() > std::lround(scale() * _captionHeight) / scale()) return Hit::Client;
  for (Button button : {Close, Maximize, Minimize}) {
    if (buttonRect(button).contains(point)) {
      return button == Close ? Hit::Close : button == Maximize ? Hit::Maximize : Hit::Minimize;
    }
  }
  for (const QRectF& r : _interactive) {
    if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom()) {
      return Hit::Client;
    }
  }
  return Hit::Caption;
}

ChannelValue WindowChromeChannel::stateMap() const {
  const double s = scale();
  const bool maximized = _window && _window->isMaximized();
  const char* refused = refusal();
  return ChannelMap{
      {"enabled", _enabled},
      {"reason", _enabled || !refused ? "ok" : refused},
      {"maximized", maximized},
      {"minimized", _window && _window->isMinimized()},
      {"active", _window && _window->isActiveWindow()},
      {"dpi", static_cast<int32_t>(std::lround(s * 96))},
      {"scale", s},
      {"captionHeight", _captionHeight},
      {"buttonWidth", _buttonWidth},
      {"buttonsOnLeft", _buttonsOnLeft},
      {"resizeBorder", maximized ? 0.0 : static_cast<double>(kResizeBorder)},
      {"buttons", ChannelMap{{"minimize", rectValue(buttonRect(Minimize))},
                             {"maximize", rectValue(buttonRect(Maximize))},
                             {"close", rectValue(buttonRect(Close))}}},
  };
}

void WindowChromeChannel::setEnabled(bool on) {
  if (on == _enabled || !_window) return;
  _enabled = on;
  _press.reset();
  _hovered = None;
  _pressed = None;
  if (liveFrames()) {
    changeFrameLive(on);
  } else {
    // Not created yet: the native window takes the flags when it is first made.
    Qt::WindowFlags flags = _window->windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, on);
    _window->overrideWindowFlags(flags);
  }
  if (!on && _ownBackground) {
    _window->setPalette(_ownBackground->palette.value_or(QPalette()));
    _window->setAutoFillBackground(_ownBackground->autoFill);
    _ownBackground.reset();
  }
  HostLog("window chrome: custom title bar %s", on ? "on" : "off");
  if (on) sendWindowState(true);
}

bool WindowChromeChannel::liveFrames() const {
  return _window && _window->testAttribute(Qt::WA_WState_Created) && _window->windowHandle() != nullptr;
}

void WindowChromeChannel::changeFrameLive(bool frameless) {
  QWindow* handle = _window->windowHandle();
  // The outer rectangle the user sees stays where it is: going frameless, the content takes the place of the
  // desktop's frame; with the frame back, the content gives it that place again.
  // The desktop places a maximised or full-screen window; a minimised one is placed when it comes back, since
  // moving it now would bring it back at once.
  const Qt::WindowStates state = _window->windowState();
  const bool placed = !(state & (Qt::WindowMaximized | Qt::WindowFullScreen));
  const QMargins before = handle->frameMargins();
  if (frameless && !before.isNull()) _frameExtents = before;
  const QRect outer = _placeWhenRestored.value_or(_window->geometry()).marginsAdded(before);
  _growingInto.reset();
  // Placed by the corner of what the user sees, the window manager keeps that corner as it takes the frame away
  // or gives it back, and the content takes or gives up the frame's place in the same step: the desktop never
  // shows through where the frame was.
  if (placed && !(state & Qt::WindowMinimized)) handle->setFramePosition(outer.topLeft());
  if (frameless) paintBehindContent();
  // Going frameless, the content first grows to the frame's whole size while the frame still stands (a request
  // of the size alone, so the window manager keeps the frame's corner): were the frame to go first, the window
  // manager's own background would show in a band at the window's bottom until the content grew. The frame goes
  // once the server has the new size.
  if (frameless && placed && !(state & Qt::WindowMinimized) && !before.isNull() &&
      RequestX11WindowSize(static_cast<xcb_window_t>(_window->winId()), (QSizeF(outer.size()) * scale()).toSize())) {
    _growingInto = outer;
    // A window manager that keeps the size has the frame go all the same.
    QTimer::singleShot(kGrowWaitMs, this, [this] {
      if (_growingInto) dropFrameOnceGrown();
    });
    return;
  }
  setFramelessFlag(frameless);
  _placeWhenRestored.reset();
  if (!frameless) {
    _backdropPicture.reset();
    SetX11Backdrop(static_cast<xcb_window_t>(_window->winId()), std::nullopt);
  }
  if (!placed) return;
  const QMargins after = frameless ? QMargins() : _frameExtents;
  const QRect content = outer.marginsRemoved(after);
  if (state & Qt::WindowMinimized) {
    _placeWhenRestored = content;
  } else if (content != _window->geometry()) {
    _window->setGeometry(content);
  }
}

void WindowChromeChannel::setFramelessFlag(bool frameless) {
  Qt::WindowFlags flags = _window->windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, frameless);
  // Qt would re-create a shown window for new flags (an unmap and a map: a flash, and the window manager places
  // it again). The native window takes them while it stays mapped; on X11 the window manager then adds or
  // removes its frame in place.
  _window->overrideWindowFlags(flags);
  _window->windowHandle()->setFlags(flags);
}

void WindowChromeChannel::dropFrameOnceGrown() {
  const QRect outer = *std::exchange(_growingInto, std::nullopt);
  if (!_enabled || !liveFrames()) return;
  _placeWhenRestored.reset();
  // The server serves only this program until the frame's going, the content's place and its picture are all
  // asked for, so the window manager takes them up together; until a busy event loop paints, the server shows
  // the picture.
  X11ServerHold hold;
  setFramelessFlag(true);
  // Maximised or minimised meanwhile, the desktop places the window.
  if (_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  if (outer != _window->geometry()) _window->setGeometry(outer);
  showGrownContentAtOnce();
}

void WindowChromeChannel::paintBehindContent() {
  const QColor colour = _background.value_or(_window->palette().color(QPalette::Window));
  SetX11Backdrop(static_cast<xcb_window_t>(_window->winId()), colour.rgb() & 0xFFFFFFu);
}

void WindowChromeChannel::showGrownContentAtOnce() {
  // The widgets have their new place and size now; the window manager moves the window there as it takes the
  // frame away, and a large vault keeps the event loop from painting for a while. Until then the server shows
  // the window from a picture of the content as laid out now: no black, plain band or old rows.
  const double s = scale();
  const QSize device = (QSizeF(_window->size()) * s).toSize();
  // Laid out at the new size first, as the paint would be.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QImage picture = _window->grab().toImage();
  if (picture.size() != device) return;
  // Shown at once over the old rows too, which the new layout places elsewhere.
  if (SetX11BackdropPicture(static_cast<xcb_window_t>(_window->winId()), picture, QRect(QPoint(), device))) {
    _backdropPicture = BackdropPicture{device, false};
  }
}

void WindowChromeChannel::setButtonState(Button hovered, Button pressed) {
  if (hovered == _hovered && pressed == _pressed) return;
  _hovered = hovered;
  _pressed = pressed;
  if (_shutDown || !_enabled) return;
  _channel.invokeMethod(QStringLiteral("onCaptionButtonState"),
                        ChannelMap{{"hovered", buttonValue(hovered)}, {"pressed", buttonValue(pressed)}},
                        [](const MethodResponse&) {});
}

void WindowChromeChannel::performAction(Button button) {
  QWidget* window = _window.data();
  if (!window) return;
  switch (button) {
    case Minimize:
      window->showMinimized();
      break;
    case Maximize:
      if (window->isMaximized()) {
        window->showNormal();
      } else {
        window->showMaximized();
      }
      break;
    case Close:
      window->close();
      break;
    case None:
      break;
  }
}

void WindowChromeChannel::sendWindowState(bool force) {
  if (_shutDown || !_enabled || !_window) return;
  const bool maximized = _window->isMaximized();
  const bool minimized = _window->isMinimized();
  const bool active = _window->isActiveWindow();
  const int dpi = static_cast<int>(std::lround(scale() * 96));
  if (!force && _sent && maximized == _sentMaximized && minimized == _sentMinimized && active == _sentActive &&
      dpi == _sentDpi) {
    return;
  }
  _sent = true;
  _sentMaximized = maximized;
  _sentMinimized = minimized;
  _sentActive = active;
  _sentDpi = dpi;
  _channel.invokeMethod(
      QStringLiteral("onWindowStateChanged"),
      ChannelMap{{"maximized", maximized}, {"minimized", minimized}, {"active", active}, {"dpi", dpi}},
      [](const MethodResponse&) {});
}

bool WindowChromeChannel::eventFilter(QObject* watched, QEvent* event) {
  if (_shutDown || !_window) return false;
  if (_backdropPicture && !_backdropPicture->shown && event->type() == QEvent::Expose &&
      watched == _window->windowHandle()) {
    _backdropPicture->shown =
        X11WindowSize(static_cast<xcb_window_t>(_window->winId())) == std::optional(_backdropPicture->size);
  }
  if (watched == _window.data()) {
    switch (event->type()) {
      case QEvent::WindowStateChange:
        if (_placeWhenRestored && !(_window->windowState() & Qt::WindowMinimized)) {
          const QRect content = *_placeWhenRestored;
          _placeWhenRestored.reset();
          if (!(_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) _window->setGeometry(content);
        }
        sendWindowState(false);
        break;
      case QEvent::Resize:
        if (_growingInto && _window->size() == _growingInto->size()) {
          // Out of the resize's own handling: the frame's change re-enters Qt's window.
          QMetaObject::invokeMethod(
              this, [this] { if (_growingInto) dropFrameOnceGrown(); }, Qt::QueuedConnection);
        }
        // The picture behind the window stands while the window keeps the size it was taken at; at another, it
        // would show the content in the wrong places. Sizes the window manager reports before the server first
        // shows the window at that size are steps on the way there, which leave the picture standing.
        if (_backdropPicture && _backdropPicture->shown &&
            _backdropPicture->size != (QSizeF(_window->size()) * scale()).toSize()) {
          _backdropPicture.reset();
          paintBehindContent();
        }
        sendWindowState(false);
        break;
      case QEvent::ActivationChange:
        sendWindowState(false);
        break;
      default:
        break;
    }
  }
  if (!_enabled || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != _window.data()) return false;
  return filterMouse(widget, event);
}

bool WindowChromeChannel::filterMouse(QWidget* widget, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Leave && widget == _window.data()) {
    setButtonState(None, None);
    return false;
  }
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPointF point = widget->mapTo(_window.data(), mouse->position());
  Qt::Edges edges;
  const Hit hit = hitTest(point, &edges);
  const Button button = hit == Hit::Close      ? Close
                        : hit == Hit::Maximize ? Maximize
                        : hit == Hit::Minimize ? Minimize
                                               : None;
  const bool left = mouse->button() == Qt::LeftButton;
  switch (type) {
    case QEvent::MouseMove:
      if (_press) {
        if (!mouse->buttons().testFlag(Qt::LeftButton)) {
          _press.reset();
        } else if ((point - _press->at).manhattanLength() >= QApplication::startDragDistance()) {
          const Press press = *std::exchange(_press, std::nullopt);
          QWindow* handle = _window->windowHandle();
          // Counted from the press, the window follows the travel up to here as well as the rest.
          if (handle && !StartWindowManagerDrag(handle, press.global, press.edges)) {
            if (press.edges) {
              handle->startSystemResize(press.edges);
            } else {
              handle->startSystemMove();
            }
          }
          return true;
        } else {
          return true;
        }
      }
      // The press ends as soon as the pointer leaves its button.
      setButtonState(button, button == _pressed ? _pressed : None);
      return button != None;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (button != None) {
        if (left) setButtonState(button, button);
        return true;  // the right button on a caption button does nothing
      }
      if (!left) return false;
      if (hit == Hit::ResizeEdge) {
        _press = Press{point, mouse->globalPosition(), edges};
        return true;
      }
      if (hit == Hit::Caption) {
        if (type == QEvent::MouseButtonDblClick) {
          _press.reset();
          performAction(Maximize);
        } else {
          _press = Press{point, mouse->globalPosition(), {}};
        }
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      if (_press && left) {
        _press.reset();
        return true;
      }
      if (button != None) {
        const Button pressed = _pressed;
        setButtonState(button, None);
        if (left && pressed == button) performAction(button);
        return true;
      }
      if (_pressed != None) setButtonState(_hovered, None);
      return false;
    default:
      return false;
  }
}

void WindowChromeChannel::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  const ChannelMap& args = call.arguments.toMap();
  if (method == QLatin1String("getCapabilities")) {
    const char* refused = refusal();
    // There is no system build number to report here.
    result.success(ChannelMap{{"supported", refused == nullptr},
                              {"reason", refused ? refused : "ok"},
                              {"osBuild", static_cast<int64_t>(0)}});
  } else if (method == QLatin1String("getState")) {
    result.success(stateMap());
  } else if (method == QLatin1String("setCustomChrome")) {
    if (!call.arguments.isMap()) {
      result.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Expected a map"));
      return;
    }
    const ChannelValue& enabled = args.value("enabled");
    if (!enabled.isBool()) {
      result.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Expected {enabled: bool}"));
      return;
    }
    if (const auto height = finiteNumber(args.value("captionHeight"))) _captionHeight = std::clamp(*height, 1.0, 200.0);
    if (const auto width = finiteNumber(args.value("buttonWidth"))) _buttonWidth = std::clamp(*width, 0.0, 120.0);
    const ChannelValue& onLeft = args.value("buttonsOnLeft");
    if (onLeft.isBool()) _buttonsOnLeft = onLeft.toBool();
    const char* refused = refusal();
    if (enabled.toBool() && refused) {
      HostLog("window chrome: custom title bar refused (%s)", refused);
      setEnabled(false);
    } else {
      setEnabled(enabled.toBool());
      if (_enabled && _window) _window->update();
    }
    result.success(stateMap());
  } else if (method == QLatin1String("setInteractiveRects")) {
    const ChannelValue& rects = args.value("rects");
    if (!call.arguments.isMap() || !rects.isList() || rects.toList().size() > kMaxRects) {
      result.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Expected {rects: [...]} (at most 64)"));
      return;
    }
    std::vector<QRectF> kept;
    for (const ChannelValue& element : rects.toList()) {
      if (!element.isMap()) continue;
      const ChannelMap& r = element.toMap();
      const auto left = finiteNumber(r.value("left"));
      const auto top = finiteNumber(r.value("top"));
      const auto width = finiteNumber(r.value("width"));
      const auto height = finiteNumber(r.value("height"));
      if (!left || !top || !width || !height || *width <= 0 || *height <= 0) continue;
      kept.emplace_back(*left, *top, *width, *height);
    }
    _interactive = std::move(kept);
    result.success(true);
  } else if (method == QLatin1String("performAction")) {
    const ChannelValue& action = args.value("action");
    const QString name = action.isString() ? action.toString() : QString();
    if (name == QLatin1String("minimize")) {
      performAction(Minimize);
    } else if (name == QLatin1String("toggleMaximize")) {
      performAction(Maximize);
    } else if (name == QLatin1String("close")) {
      performAction(Close);
    } else {
      // "systemMenu" included: no desktop here offers a program a way to open the window menu.
      result.success(false);
      return;
    }
    result.success(true);
  } else if (method == QLatin1String("setBackgroundColor")) {
    // A colour is 0xAARRGGBB: anything not finite or outside 32 bits has no integer to truncate to.
    const std::optional<double> color = finiteNumber(args.value("color"));
    if (!color || *color < 0 || *color >= 4294967296.0) {
      result.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Expected {color: int}"));
      return;
    }
    const auto argb = static_cast<uint32_t>(*color);
    const QColor colour((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    // Another theme: a picture behind the window shows the old one.
    if (_background && *_background != colour) _backdropPicture.reset();
    _background = colour;
    if (_window) {
      if (!_ownBackground) {
        _ownBackground = OwnBackground{std::nullopt, _window->autoFillBackground()};
        if (_window->testAttribute(Qt::WA_SetPalette)) _ownBackground->palette = _window->palette();
      }
      QPalette palette = _window->palette();
      palette.setColor(QPalette::Window, *_background);
      _window->setPalette(palette);
      _window->setAutoFillBackground(true);
      if (_enabled && liveFrames() && !_backdropPicture) paintBehindContent();
      _window->update();
    }
    result.success(true);
  } else {
    result.notImplemented();
  }
}

}  // namespace kv::host
