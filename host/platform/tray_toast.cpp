/*
 * Draws a one-line notice in its own borderless window and takes it down when a single-shot timer
 * fires. `TrayToast::show` closes the former notice, measures the text, places the new window in
 * the work area and starts the timer. `close` serves replacement, time-out and destruction alike,
 * and may be called with nothing on screen. Measuring and painting share `toastFont` and the
 * layout constants, so a change to one side must be matched in the other.
 */
#include "host/platform/tray_toast.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace kv::host {

namespace {

const QColor kBackground(28, 28, 30);
const QColor kDot(10, 132, 255);

QRect workAreaUnderPointer() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // The pointer may lie on no screen; with no primary screen either, a fixed rectangle keeps the
  // placement computable.
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

}  // namespace

TrayToastWindow::TrayToastWindow(QString text)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::BypassWindowManagerHint),
      _text(std::move(text)) {
  setObjectName(QStringLiteral("tray_toast"));
  setWindowTitle(QStringLiteral("Kestravin"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Leaves the corners outside the rounded shape see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(kAlpha / 255.0);
}

QFont TrayToastWindow::toastFont() {
  QFont font = QApplication::font();
  font.setPixelSize(kPixelSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

QSize TrayToastWindow::sizeFor(QSize textSize) {
  // The 40 pixels across are the 30 left of the text and the 10 right of it that `paintEvent` sets
  // aside.
  return {textSize.width() + kPaddingX, textSize.height() + kPaddingY};
}

QRect TrayToastWindow::placeIn(const QRect& workArea, QSize size) {
  // `right()` and `bottom()` name the last pixel inside, hence the 1. In a work area of 1920 x
  // 1080 at the origin, a 200 x 40 toast lands at 1704, 1024 and ends 16 pixels short of both
  // edges.
  return {workArea.right() + 1 - kMargin - size.width(), workArea.bottom() + 1 - kMargin - size.height(),
          size.width(), size.height()};
}

void TrayToastWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The constant is the corner's full width, so the radius drawn is 8.
  shape.addRoundedRect(QRectF(rect()), kCornerRadius / 2.0, kCornerRadius / 2.0);
  painter.fillPath(shape, kBackground);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kDot);
  painter.drawEllipse(QRect(kDotLeft, (height() - kDotDiameter) / 2, kDotDiameter, kDotDiameter));
  painter.setFont(toastFont());
  painter.setPen(Qt::white);
  const QRect textRect = rect().adjusted(kTextLeft, 0, -kTextRightGap, 0);
  const QString shown = QFontMetrics(painter.font()).elidedText(_text, Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

TrayToast::TrayToast(TimerFactory& timers)
    : _timer(timers.createTimer(TimerMode::SingleShot, kDisplayMs, [this] { close(); })) {}

TrayToast::~TrayToast() { close(); }

void TrayToast::show(const QString& text) {
  close();
  if (text.isEmpty()) return;
  auto* window = new TrayToastWindow(text);
  const QFontMetrics metrics(TrayToastWindow::toastFont());
  const QRect measured =
      metrics.boundingRect(QRect(0, 0, TrayToastWindow::kMeasureWidth, 0), Qt::TextSingleLine, text);
  const QSize size = TrayToastWindow::sizeFor(measured.size());
  window->setGeometry(TrayToastWindow::placeIn(workAreaUnderPointer(), size));
  _window = window;
  window->show();
  _timer->start(kDisplayMs);
}

void TrayToast::close() {
  _timer->stop();
  if (TrayToastWindow* window = _window.data()) {
    // Cleared before the deferred delete, so `window()` answers null at once although the object
    // lives on until the event loop deletes it.
    _window.clear();
    window->hide();
    window->deleteLater();
  }
}

}  // namespace kv::host
