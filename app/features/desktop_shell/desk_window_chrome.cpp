/*
 * Switches a window between the desktop's title bar and a caption strip drawn here, and keeps the
 * two from both being absent on screen. Show, hide, direction and theme events of the frame go to
 * the request object, which talks to the chrome service in coroutines and reports back through a
 * callback that shows or hides the strip. A generation number and a weak liveness token are
 * checked after the awaits, since requests overlap and can outlive the frame. Where a frame must
 * not be seen half changed, drawing is held until the host has answered. The strip and its buttons
 * paint from the service's published state.
 */
#include "app/features/desktop_shell/desk_window_chrome.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QEvent>
#include <QMetaObject>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/uncaught_errors.h"
#include "platform/ui/frame_hold.h"

namespace kv {

// ---- requests ----

DeskChromeRequests::DeskChromeRequests(std::shared_ptr<WindowsWindowChromeService> service, bool underTest,
                                       std::function<bool()> isDark, std::function<void()> onChanged)
    : service_(std::move(service)),
      underTest_(underTest),
      isDark_(std::move(isDark)),
      onChanged_(std::move(onChanged)) {}

DeskChromeRequests::~DeskChromeRequests() { *alive_ = false; }

// A repeated wish sends nothing to the host but still ends the cover hold. Hidden and shown again
// at once: hidden() takes the hold, showEvent calls sync(true) while requested_ is still true, and
// the held window is let go here.
void DeskChromeRequests::sync(bool wanted) {
  if (wanted != requested_) {
    startDetached(_apply(wanted, false));
  } else {
    _releaseCoverHold();
  }
}

// Gives the function that ends the hold, or an empty one when nothing is held, so callers test it
// before calling.
std::function<void()> DeskChromeRequests::_hold() const {
  return holdDrawing_ && !underTest_ ? holdDrawing_() : std::function<void()>();
}

// The member is emptied before the call, so one hold is released once even if the release leads
// back here.
void DeskChromeRequests::_releaseCoverHold() {
  if (std::function<void()> release = std::exchange(coverHold_, nullptr)) release();
}

void DeskChromeRequests::hidden() {
  // The page that covers the shell would otherwise be drawn once on the frameless window before the desktop's
  // title bar is back.
  if ((customChromeOn_ || applied_) && !coverHold_) coverHold_ = _hold();
}

// The first call just records the direction, since there is no earlier one to differ from. A later
// change is applied with force, because requested_ is already true and _apply would otherwise
// return at once.
void DeskChromeRequests::setRightToLeft(bool rtl) {
  const bool changed = rtlKnown_ && rtl != rtl_;
  rtl_ = rtl;
  rtlKnown_ = true;
  if (changed && requested_) startDetached(_apply(true, true));
}

void DeskChromeRequests::setDrawingHeld(bool held) {
  drawingHeld_ = held;
  if (held || !enableWaiting_) return;
  enableWaiting_ = false;
  // The waiting enable had already set requested_, so it has to be forced. If the page was covered
  // in the meantime, requested_ is false and the enable is dropped.
  if (requested_) startDetached(_apply(true, true));
}

void DeskChromeRequests::close() {
  if (!requested_) {
    // A disable on its way holds the window itself.
    _releaseCoverHold();
    return;
  }
  requested_ = false;
  // Enables still waiting for the host find a newer generation and stop before they turn the strip
  // on.
  ++generation_;
  if (underTest_ || !service_) {
    _releaseCoverHold();
    return;
  }
  if (customChromeOn_ || applied_) {
    applied_ = false;
    std::function<void()> release = std::exchange(coverHold_, nullptr);
    // A hold taken when the page was hidden is carried on instead of starting a second one. The
    // coroutine gets the service and the release as parameters, which live in its own frame, so it
    // can finish after this object is gone; lambda captures would die with the temporary lambda.
    if (!release) release = _hold();
    // The page that takes the window is drawn once the desktop's title bar is back.
    startDetached([](std::shared_ptr<WindowsWindowChromeService> service, std::function<void()> release)
                      -> QCoro::Task<> {
      auto disabling = service->setCustomChrome(false, false);
      co_await disabling;
      if (release) release();
    }(service_, std::move(release)));
  } else {
    _releaseCoverHold();
  }
}

// Opaque in both themes; without a theme callback the light value is used.
quint32 DeskChromeRequests::_backgroundColour() const {
  return isDark_ && isDark_() ? 0xFF1B1C1Fu : 0xFFFFFFFFu;
}

// Sends a colour only while the custom bar is applied and when it differs from the last one sent.
// background_ is empty until an enable has reached its colour step, and that step reads the theme
// itself.
void DeskChromeRequests::recolour() {
  if (underTest_ || !service_ || !applied_ || !background_) return;
  const quint32 colour = _backgroundColour();
  if (colour == *background_) return;
  background_ = colour;
  startDetached([](std::shared_ptr<WindowsWindowChromeService> service, quint32 argb) -> QCoro::Task<> {
    auto colouring = service->setBackgroundColor(argb);
    co_await colouring;
  }(service_, colour));
}

// Runs up to its first co_await within the call, so requested_ and generation_ are already new
// when the caller goes on. Example: an enable takes generation 1 and asks for the capabilities;
// the page is covered and a disable takes generation 2; the enable then sees 1 against 2 and ends
// without touching the host's frame.
QCoro::Task<> DeskChromeRequests::_apply(bool value, bool force) {
  if (value == requested_ && !force) co_return;
  requested_ = value;
  const int generation = ++generation_;
  if (underTest_ || !service_) co_return;
  // requested_ stays true while the enable waits, so setDrawingHeld(false) knows it is still
  // wanted.
  if (value && drawingHeld_) {
    enableWaiting_ = true;
    co_return;
  }
  // The token expires with this object, so it must be tested after an await before a member is
  // read. The local copy of the service keeps that alive across the awaits.
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<WindowsWindowChromeService> service = service_;
  if (value) {
    auto asking = service->getCapabilities();
    const WindowChromeCapabilities caps = co_await asking;
    if (alive.expired() || generation != generation_ || !caps.supported) co_return;
    // Set before the host is asked, so a disable or close that arrives before the answer knows
    // there is something to undo.
    applied_ = true;
    // The strip shows before the host takes the desktop's title bar away, so no frame is drawn without either;
    // a host that refuses takes it away again.
    customChromeOn_ = true;
    if (onChanged_) onChanged_();
    // A busy event loop would draw the strip only after the desktop's title bar is gone.
    if (drawNow_) drawNow_();
    auto enabling = service->setCustomChrome(true, rtl_);
    const WindowChromeState reply = co_await enabling;
    if (alive.expired()) co_return;
    // Takes back the strip shown in advance, either because the host refused or because a newer
    // request has replaced this one.
    if (!reply.enabled || generation != generation_) {
      customChromeOn_ = false;
      if (onChanged_) onChanged_();
    }
    auto rects = service->setInteractiveRects({});
    co_await rects;
    if (alive.expired() || generation != generation_) co_return;
    background_ = _backgroundColour();
    auto colouring = service->setBackgroundColor(*background_);
    co_await colouring;
    // A request made while the host answered wins: a late enable never shows the strip over the native bar.
    if (alive.expired() || generation != generation_) co_return;
    customChromeOn_ = reply.enabled;
    if (onChanged_) onChanged_();
  } else {
    // Ends with the answer, also when the frame is gone by then.
    std::function<void()> release = std::exchange(coverHold_, nullptr);
    // Nothing was asked of the host yet, as when the page is covered while the capabilities are
    // still being fetched. The hold must still end here, or the window would stay frozen until its
    // time limit.
    if (!customChromeOn_ && !applied_) {
      if (release) release();
      co_return;
    }
    applied_ = false;
    if (!release) release = _hold();
    auto disabling = service->setCustomChrome(false, false);
    co_await disabling;
    // The strip goes only after the host has answered, and the hold ends after that, so the first
    // new frame is laid out without the strip.
    if (!alive.expired()) {
      customChromeOn_ = false;
      if (onChanged_) onChanged_();
    }
    if (release) release();
  }
}

// ---- caption strip ----

namespace {

// One caption button that takes its hover and press look from the service instead of from Qt's own
// mouse state, because the host does the hit-testing.
class CaptionButtonPart final : public QAbstractButton {
 public:
  CaptionButtonPart(CaptionButton which, std::shared_ptr<WindowsWindowChromeService> service, QWidget* parent)
      : QAbstractButton(parent), which_(which), service_(std::move(service)) {
    // Indexed by the enumerator's value, so the order here has to match CaptionButton.
    const char* names[] = {"minimize", "maximize", "close"};
    setObjectName(QStringLiteral("desk_caption_") + QString::fromLatin1(names[int(which)]));
    setFocusPolicy(Qt::NoFocus);
    // The click happens natively; assistive technology activates through the service.
    connect(this, &QAbstractButton::clicked, this, [this] {
      // The task holds its own reference to the service as a parameter, since closing the window
      // can destroy this button before the answer comes.
      std::shared_ptr<WindowsWindowChromeService> s = service_;
      if (!s) return;
      switch (which_) {
        case CaptionButton::minimize:
          startDetached([](std::shared_ptr<WindowsWindowChromeService> sv) -> QCoro::Task<> {
            auto t = sv->minimize();
            co_await t;
          }(s));
          break;
        case CaptionButton::maximize:
          startDetached([](std::shared_ptr<WindowsWindowChromeService> sv) -> QCoro::Task<> {
            auto t = sv->toggleMaximize();
            co_await t;
          }(s));
          break;
        case CaptionButton::close:
          startDetached([](std::shared_ptr<WindowsWindowChromeService> sv) -> QCoro::Task<> {
            auto t = sv->close();
            co_await t;
          }(s));
          break;
      }
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    const CaptionButtonsState buttons = service_ ? service_->captionButtons().state() : CaptionButtonsState{};
    const bool hovered = buttons.hovered == which_;
    const bool pressed = buttons.pressed == which_;
    // Counts as not maximized until the service has published a state.
    const bool maximized = service_ && service_->chromeState().state() && service_->chromeState().state()->maximized;
    const AppLocalizations& t = catalogueOrEnglish(this);
    QPainter p(this);
    QColor icon = pal.text();
    // Close is tested first because it has its own danger fill and a white glyph; the other
    // buttons keep the text colour.
    if (which_ == CaptionButton::close && (hovered || pressed)) {
      QColor red = pal.danger();
      if (pressed) red.setAlphaF(0.8);
      p.fillRect(rect(), red);
      icon = Qt::white;
    } else if (hovered) {
      p.fillRect(rect(), pal.hoverFill());
    } else if (pressed) {
      p.fillRect(rect(), pal.line());
    }
    QString glyph;
    switch (which_) {
      case CaptionButton::minimize:
        glyph = QStringLiteral("remove");
        setAccessibleName(t.deskWindowMinimize());
        break;
      case CaptionButton::maximize:
        glyph = maximized ? QStringLiteral("filter_none") : QStringLiteral("crop_square");
        setAccessibleName(maximized ? t.deskWindowRestore() : t.deskWindowMaximize());
        break;
      case CaptionButton::close:
        glyph = QStringLiteral("close");
        setAccessibleName(t.toolkitClose());
        break;
    }
    // Centres the 12 pixel glyph: in a 46 by 32 button it starts at x = 17, y = 10.
    deskGlyph(glyph, 12, icon).paint(&p, QRect((width() - 12) / 2, (height() - 12) / 2, 12, 12));
  }

 private:
  CaptionButton which_;
  std::shared_ptr<WindowsWindowChromeService> service_;
};

// Falls back to 32 while there is no service, no state yet or a height that is not positive. The
// conditional yields a temporary optional, which the const reference keeps alive to the end of the
// function.
double captionHeightOf(const std::shared_ptr<WindowsWindowChromeService>& service) {
  const auto& state = service ? service->chromeState().state() : std::nullopt;
  return state && state->captionHeight > 0 ? state->captionHeight : 32;
}

double buttonWidthOf(const std::shared_ptr<WindowsWindowChromeService>& service) {
  const auto& state = service ? service->chromeState().state() : std::nullopt;
  return state && state->buttonWidth > 0 ? state->buttonWidth : 46;
}

}  // namespace

DeskCaptionStrip::DeskCaptionStrip(std::shared_ptr<WindowsWindowChromeService> service, QWidget* parent)
    : QWidget(parent), service_(std::move(service)) {
  setObjectName(QStringLiteral("desk_caption_strip"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The stretch pushes the buttons to the trailing edge. The layout mirrors itself in a
  // right-to-left window, which puts them on the left with close outermost.
  row->addStretch(1);
  for (CaptionButton b : {CaptionButton::minimize, CaptionButton::maximize, CaptionButton::close}) {
    auto* part = new CaptionButtonPart(b, service_, this);
    row->addWidget(part);
    buttons_.append(part);
  }
  if (service_) {
    service_->captionButtons().listen(this, [this] {
      for (QWidget* b : buttons_) b->update();
    });
    service_->chromeState().listen(this, [this] { _follow(); });
  }
  // Sizes the strip from the fallbacks or the current state now, as the listener reacts to later
  // changes.
  _follow();
}

// Strip and buttons take the same height from one reading, with fractions cut off: 32.5 becomes
// 32.
void DeskCaptionStrip::_follow() {
  const int h = int(captionHeightOf(service_));
  const int w = int(buttonWidthOf(service_));
  setFixedHeight(h);
  for (QWidget* b : buttons_) b->setFixedSize(w, h);
  update();
}

QSize DeskCaptionStrip::sizeHint() const { return {400, int(captionHeightOf(service_))}; }

void DeskCaptionStrip::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  const auto& state = service_ ? service_->chromeState().state() : std::nullopt;
  // Without a reported state the window is drawn as active.
  const bool active = !state || state->active;
  QPainter p(this);
  p.fillRect(rect(), pal.frameFill());
  deskGlyph(QStringLiteral("lock"), 14, active ? pal.accent() : pal.textMuted())
      .paint(&p, QRect(_iconX(), (height() - 14) / 2, 14, 14));
  p.setFont(DeskText::base(12, 500));
  p.setPen(active ? pal.text() : pal.textMuted());
  // Absolute: in a right-to-left painter a plain AlignLeft is read as right and the reverse.
  p.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute, QStringLiteral("Kestravin"));
}

// Left edge of the 14 pixel lock, 12 pixels in from the leading side: 12 from left to right, and
// 974 in a 1000 pixel wide right-to-left strip.
int DeskCaptionStrip::_iconX() const { return layoutDirection() == Qt::RightToLeft ? width() - 12 - 14 : 12; }

// Measures with the same font that paintEvent draws with; change both together. The gap to the
// lock is 8 pixels: from left to right the text starts at 12 + 14 + 8 = 34. From right to left, in
// a 1000 pixel strip with a text width of 60, it starts at 974 - 8 - 60 = 906.
QRect DeskCaptionStrip::titleRect() const {
  const int textWidth = QFontMetrics(DeskText::base(12, 500)).horizontalAdvance(QStringLiteral("Kestravin")) + 2;
  const int x = layoutDirection() == Qt::RightToLeft ? _iconX() - 8 - textWidth : _iconX() + 22;
  return {x, 0, textWidth, height()};
}

// ---- frame ----

bool DeskWindowFrame::underTestEnvironment() { return qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS"); }

// The strip starts hidden and so takes no room in the column until _rebuild shows it. It is made
// before the requests, whose change callback uses it.
DeskWindowFrame::DeskWindowFrame(QWidget* child, std::shared_ptr<WindowsWindowChromeService> service, bool underTest,
                                 QWidget* parent)
    : QWidget(parent), service_(std::move(service)), underTest_(underTest) {
  setObjectName(QStringLiteral("desk_window_frame"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  strip_ = new DeskCaptionStrip(service_, this);
  strip_->hide();
  column_->addWidget(strip_);
  column_->addWidget(child, 1);
  requests_ = std::make_unique<DeskChromeRequests>(
      service_, underTest_, [this] { return DeskPalette::of(this).isDark; }, [this] { _rebuild(); });
  // Records the starting direction without sending a request, so the first enable already carries
  // the right side for the buttons.
  requests_->setRightToLeft(layoutDirection() == Qt::RightToLeft);
  requests_->setHoldDrawing([this]() -> std::function<void()> {
    if (!timers_ || !window()->isVisible()) return {};
    // Shared ownership lets the returned std::function be copied while all copies end the same
    // hold.
    auto hold = std::make_shared<ui::FrameHold>(window(), *timers_, kFrameChangeHoldMs);
    return [hold] { hold->release(); };
  });
  requests_->setDrawNow([this] {
    QWidget* top = window();
    // A hidden window, or one whose updates are switched off, cannot be painted now.
    if (!top->isVisible() || !top->updatesEnabled()) return;
    // Showing the strip only queues a new layout; it is applied here so that the repaint has the
    // strip and the content in their new places.
    column_->activate();
    // Painted and flushed to the window system before this returns.
    top->repaint();
  });
}

// Closes while the widget and the callbacks still stand, because close() may ask for a hold on the
// window.
DeskWindowFrame::~DeskWindowFrame() { requests_->close(); }

// The one place that decides the strip's visibility; calling it again with nothing changed has no
// effect.
void DeskWindowFrame::_rebuild() { strip_->setVisible(!underTest_ && requests_->customChromeOn()); }

void DeskWindowFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  requests_->sync(true);
}

void DeskWindowFrame::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  requests_->hidden();
  // Judged on the next turn, once whatever hid the page is done: a page hidden and shown again at once keeps
  // the custom title bar.
  QMetaObject::invokeMethod(this, [this] { requests_->sync(isVisible()); }, Qt::QueuedConnection);
}

void DeskWindowFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) requests_->setRightToLeft(layoutDirection() == Qt::RightToLeft);
  // One theme change can bring both events; recolour() compares with the last colour sent, so the
  // second sends nothing.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) requests_->recolour();
}

}  // namespace kv
