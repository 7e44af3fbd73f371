#pragma once

// A small notice at the bottom right of the screen under the pointer, above all other windows, for 2200 ms.
// It never takes the focus and lets the mouse through. At most one is on screen: a new text replaces the old
// notice at once and restarts the time.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/async/timer.h"

namespace kv::host {

class TrayToastWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPixelSize = 14;
  static constexpr int kPaddingX = 40;  // in total
  static constexpr int kPaddingY = 24;  // in total
  static constexpr int kMargin = 16;
  static constexpr int kCornerRadius = 16;
  static constexpr int kMeasureWidth = 420;
  static constexpr int kDotDiameter = 8;
  static constexpr int kDotLeft = 14;
  static constexpr int kTextLeft = 30;
  static constexpr int kTextRightGap = 10;
  static constexpr int kAlpha = 240;

  explicit TrayToastWindow(QString text);

  const QString& text() const { return _text; }

  // The toast's font: the application's family, 14 pixels, semibold.
  static QFont toastFont();
  // Window size for a one-line text of that size.
  static QSize sizeFor(QSize textSize);
  // Bottom-right placement inside the work area.
  static QRect placeIn(const QRect& workArea, QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
};

class TrayToast {
 public:
  static constexpr qint64 kDisplayMs = 2200;

  explicit TrayToast(TimerFactory& timers);
  ~TrayToast();

  // Closes a toast on screen; shows a new one unless the text is empty.
  void show(const QString& text);
  void close();

  // The toast on screen, or null.
  TrayToastWindow* window() const { return _window.data(); }

 private:
  std::unique_ptr<Timer> _timer;
  QPointer<TrayToastWindow> _window;
};

}  // namespace kv::host
