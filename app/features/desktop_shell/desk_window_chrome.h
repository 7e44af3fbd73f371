#pragma once

// The outermost part of the shell: while the shell's page is shown it asks the host to drop the native title
// bar, and once the host agrees it draws the caption strip (padlock, product name, caption buttons) above the
// shell. The host keeps hit-testing, moving and the buttons' clicks; the strip only draws what it is told.

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/desktop/window_chrome_service.h"
#include "platform/async/timer.h"

class QVBoxLayout;

namespace kv {

// The request sequence apart from drawing. Each change of request raises the generation, so an answer to an
// older request never overrides a newer one.
class DeskChromeRequests {
 public:
  DeskChromeRequests(std::shared_ptr<WindowsWindowChromeService> service, bool underTest,
                     std::function<bool()> isDark, std::function<void()> onChanged);
  ~DeskChromeRequests();

  // The page became visible (true) or was covered (false).
  void sync(bool wanted);
  // The text direction changed: re-enable with the buttons on the other side.
  void setRightToLeft(bool rtl);
  // The frame closes: disable without waiting.
  void close();
  // The theme changed: the host's background behind the caption takes the new one's colour.
  void recolour();
  // While the window keeps its last frame, a switch to the custom title bar waits: the desktop's title bar would
  // go while the window still shows a frame without the strip.
  void setDrawingHeld(bool held);

  // Keeps the window's last drawn frame while the host changes the frame, so no frame is drawn with neither the
  // desktop's title bar nor the strip; the function given ends the hold. Unset: nothing is held.
  void setHoldDrawing(std::function<std::function<void()>()> hold) { holdDrawing_ = std::move(hold); }
  // Draws the window at once with the strip as it now is and hands the frame to the window system, so the strip
  // is on screen before the host takes the desktop's title bar away. Unset: the strip is drawn with the next frame.
  void setDrawNow(std::function<void()> draw) { drawNow_ = std::move(draw); }
  // The page was hidden: until it is known whether it is covered, the window keeps its last frame.
  void hidden();

  bool requested() const { return requested_; }
  bool customChromeOn() const { return customChromeOn_; }
  bool applied() const { return applied_; }

 private:
  QCoro::Task<> _apply(bool value, bool force);
  quint32 _backgroundColour() const;
  std::function<void()> _hold() const;
  void _releaseCoverHold();

  std::shared_ptr<WindowsWindowChromeService> service_;
  bool underTest_;
  std::function<bool()> isDark_;
  std::function<void()> onChanged_;
  bool requested_ = false;
  bool customChromeOn_ = false;
  bool applied_ = false;
  bool rtl_ = false;
  bool rtlKnown_ = false;
  bool drawingHeld_ = false;
  bool enableWaiting_ = false;
  std::optional<quint32> background_;
  std::function<std::function<void()>()> holdDrawing_;
  std::function<void()> drawNow_;
  std::function<void()> coverHold_;
  int generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DeskCaptionStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskCaptionStrip(std::shared_ptr<WindowsWindowChromeService> service, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Where the title is drawn: after the lock glyph in the reading direction, clear of the caption buttons.
  QRect titleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _iconX() const;
  void _follow();
  std::shared_ptr<WindowsWindowChromeService> service_;
  QList<QWidget*> buttons_;
};

class DeskWindowFrame final : public QWidget {
  Q_OBJECT

 public:
  // underTest: the frame never calls the chrome service (the test environment's default).
  DeskWindowFrame(QWidget* child, std::shared_ptr<WindowsWindowChromeService> service, bool underTest,
                  QWidget* parent = nullptr);
  ~DeskWindowFrame() override;

  static bool underTestEnvironment();
  // How long a frame change keeps the window's last frame at most, should the host not answer.
  static constexpr qint64 kFrameChangeHoldMs = 150;
  DeskCaptionStrip* strip() const { return strip_; }
  const DeskChromeRequests& requests() const { return *requests_; }
  void setDrawingHeld(bool held) { requests_->setDrawingHeld(held); }
  // The timers that bound how long a frame change keeps the window's last frame; unset: nothing is held.
  void setTimers(TimerFactory* timers) { timers_ = timers; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _rebuild();
  std::shared_ptr<WindowsWindowChromeService> service_;
  bool underTest_;
  std::unique_ptr<DeskChromeRequests> requests_;
  TimerFactory* timers_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  DeskCaptionStrip* strip_ = nullptr;
};

}  // namespace kv
