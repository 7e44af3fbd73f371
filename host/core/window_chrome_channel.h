#pragma once

// "kestravin/window_chrome": the application draws its own title bar. The host takes the desktop's title bar
// away (a frameless window), lets the drawn caption move the window and its edges resize it through the
// window manager, tracks hover and press over the three drawn caption buttons and reports them, performs the
// window actions, paints the window background in the application's colour and reports state changes.
//
// Geometry is in logical pixels of the window; the button rectangles follow the window's scale the way the
// application measures them.

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class WindowChromeChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "kestravin/window_chrome";
  static constexpr int kMaxRects = 64;
  // The resize band of a frameless window, in logical pixels (padded border plus frame).
  static constexpr int kResizeBorder = 8;

  enum Button { None = 0, Minimize = 1, Maximize = 2, Close = 3 };
  // How long the frame waits for the content to grow into its place before it goes all the same.
  static constexpr int kGrowWaitMs = 400;
  enum class Hit { Client, Caption, Minimize, Maximize, Close, ResizeEdge };

  WindowChromeChannel(BinaryMessenger& messenger, QObject* parent, QWidget* window);
  ~WindowChromeChannel() override;

  // Stops following the mouse and removes the handler.
  void shutdown();

  bool customChrome() const { return _enabled; }
  double scale() const;
  // A caption button's rectangle in window coordinates (rounded to device pixels); empty for None.
  QRectF buttonRect(Button button) const;
  // What a point in window coordinates is on; `edges` gets the resize edges for ResizeEdge.
  Hit hitTest(QPointF point, Qt::Edges* edges = nullptr) const;
  std::optional<QColor> backgroundColor() const { return _background; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handle(const MethodCall& call, MethodResult result);
  ChannelValue stateMap() const;
  const char* refusal() const;
  void setEnabled(bool on);
  // Whether the window has its native window, whose frame then changes in place.
  bool liveFrames() const;
  void changeFrameLive(bool frameless);
  void setFramelessFlag(bool frameless);
  void dropFrameOnceGrown();
  // Has the X server fill what the content has not drawn yet with the caption's colour.
  void paintBehindContent();
  // Has the X server show the window at its new size from a picture of its content.
  void showGrownContentAtOnce();
  void setButtonState(Button hovered, Button pressed);
  void performAction(Button button);
  void sendWindowState(bool force);
  bool filterMouse(QWidget* widget, QEvent* event);

  QPointer<QWidget> _window;
  bool _enabled = false;
  double _captionHeight = 32.0;
  double _buttonWidth = 46.0;
  bool _buttonsOnLeft = false;
  std::vector<QRectF> _interactive;
  std::optional<QColor> _background;
  // The window's own palette and fill before the caption's background was painted on it, given back when the
  // native title bar returns: the pages shown then let the window's background through where they draw none.
  struct OwnBackground {
    std::optional<QPalette> palette;  // none: the window took the application's palette
    bool autoFill = false;
  };
  std::optional<OwnBackground> _ownBackground;
  // The desktop's frame around the window the last time it had one, given back with the native title bar.
  QMargins _frameExtents;
  // Where the content goes when a window whose frame changed while it was minimised comes back.
  std::optional<QRect> _placeWhenRestored;
  Button _hovered = None;
  Button _pressed = None;
  // Where the left button went down on the caption or a resize edge, and which edges (none: the caption). The
  // system move or resize starts once the pointer has travelled with the button held: a second click on the
  // caption still arrives as a double click (the window manager holds the pointer while it moves), and a click
  // on an edge leaves the window as it was.
  struct Press {
    QPointF at;
    QPointF global;
    Qt::Edges edges;
  };
  std::optional<Press> _press;
  bool _sent = false;
  bool _sentMaximized = false;
  bool _sentMinimized = false;
  bool _sentActive = false;
  int _sentDpi = 0;
  // The rectangle the content grows into while the frame still stands, before it goes.
  std::optional<QRect> _growingInto;
  // The picture of its content the X server shows behind the window: the window's size it was taken at (device
  // pixels), and whether the server has shown the window at that size yet.
  struct BackdropPicture {
    QSize size;
    bool shown = false;
  };
  std::optional<BackdropPicture> _backdropPicture;
  bool _shutDown = false;
  MethodChannel _channel;
};

}  // namespace kv::host
