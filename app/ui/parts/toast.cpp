/*
 * Shows short messages over a window, one toast at a time, and builds the content of status snack
 * bars. TovikToast::show removes the pill on display, announces the text, and puts a new pill into
 * the window's overlay. The pill runs its own fade in, wait and fade out and then emits done, upon
 * which it is removed. A second timer, kept in the shared ToastState, removes the pill if done has
 * not done so by then. Each path checks that the pill is still the current one.
 */
#include "app/ui/parts/toast.h"

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/backdrop_blur.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/ui/announce.h"
#include "platform/ui/overlay_host.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/snack_bar_host.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

constexpr qint64 kFrameMs = 16;
constexpr qint64 kAccessibleMinimumMs = 4000;
constexpr qint64 kRemovalGraceMs = 500;
constexpr double kSideInset = 16;
constexpr double kTopInset = 16;  // a desktop window has no safe-area inset
constexpr double kMaxWidth = 440;
constexpr double kPadH = 18;
constexpr double kPadV = 11;
constexpr double kGlyphSize = 18;
constexpr double kGap = 8;
constexpr double kBlurSigma = 20;

struct ToastState {
  // A QPointer, so it turns null by itself when the pill is destroyed from elsewhere, for example
  // together with its parent.
  QPointer<TovikToastPill> currentEntry;
  std::unique_ptr<Timer> removalTimer;
  std::optional<bool> accessibleOverride;
};

ToastState& state() {
  static ToastState s;
  return s;
}

// The announcement and the overlay entry are reached through the parent, so they are dealt with
// while the pill still has one. deleteLater is needed because this can run inside the pill's own
// done signal, where a direct delete would destroy the object whose code is still running.
void removeEntry(TovikToastPill* entry) {
  if (entry == nullptr) return;
  if (QWidget* root = entry->parentWidget()) {
    ui::withdrawAnnouncement(root, entry->message());
    ui::OverlayHost::of(root).remove(entry);
  }
  entry->hide();
  entry->deleteLater();
}

KvTextStyle toastTextStyle() { return KvTypography::label(std::nullopt, 15).withWeight(500); }

// Fast at first and slow at the end: halfway through the time, 0.5 gives 0.875.
double easeOutCubic(double x) {
  const double inv = 1 - x;
  return 1 - inv * inv * inv;
}

}  // namespace

TovikToastPill::TovikToastPill(QString message, const Look& look, qint64 durationMs, const Clock& clock,
                               TimerFactory& timers)
    : _message(std::move(message)), _look(look), _durationMs(durationMs), _clock(clock), _timers(timers) {
  setObjectName(QStringLiteral("tovikToast"));
  // Clicks pass through to the widgets underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(_message);
  animateTo(1, nullptr);
  // Counts from construction, as the fade in does, so the duration includes the fade in while the
  // fade out comes on top of it.
  _hideTimer = _timers.startSingleShot(_durationMs, [this] {
    animateTo(0, [this] { emit done(); });
  });
}

TovikToastPill::~TovikToastPill() = default;

double TovikToastPill::t() const {
  // With reduced motion the pill is drawn at full strength without a slide, while the timers run
  // on, so done still arrives at the usual time.
  if (ui::reduceMotion()) return 1;
  return std::clamp(easeOutCubic(_value), 0.0, 1.0);
}

// Starts from the value reached so far, so a fade out that begins before the fade in has ended
// does not jump. A callback still waiting from the earlier animation is replaced and not called.
void TovikToastPill::animateTo(double target, std::function<void()> then) {
  _from = _value;
  _target = target;
  _then = std::move(then);
  _animationStart = _clock.monotonicMs();
  _frameTimer = _timers.startRepeating(kFrameMs, [this] { step(); });
}

void TovikToastPill::step() {
  const double elapsed = static_cast<double>(_clock.monotonicMs() - _animationStart);
  const double fraction = std::clamp(elapsed / kFadeMs, 0.0, 1.0);
  // Progress is linear here and eased only in t(): a quarter of the way from 0 to 1 the value is
  // 0.25, and t() gives about 0.58. The clamp above makes a late tick land on the target.
  _value = _from + (_target - _from) * fraction;
  // Only the steps of a fade refresh the backdrop; between the fades the last capture stays in
  // use.
  captureBackdrop();
  update();
  if (fraction < 1) {
    // The last frame lands exactly on the end of the fade.
    const qint64 left = kFadeMs - static_cast<qint64>(elapsed);
    if (left < kFrameMs) _frameTimer->start(left);
    return;
  }
  _frameTimer.reset();
  // Runs last and from a local copy, because the callback may emit done and so lead to the pill's
  // removal. _then is emptied first, which keeps it from running twice.
  if (auto then = std::exchange(_then, nullptr)) then();
}

void TovikToastPill::captureBackdrop() {
  QWidget* under = parentWidget();
  if (under == nullptr || !isVisible()) return;
  // The blur reaches three sigmas past the pill; capturing that margin keeps its edge from fading to black.
  const int margin = static_cast<int>(3 * kBlurSigma);
  // Works in the parent's coordinates. The margin is 60, and the extra 8 at the top equals the
  // distance paintEvent slides the pill.
  const QRect area = pillRect().toAlignedRect().translated(pos()).adjusted(-margin, -margin - 8, margin, margin)
                         .intersected(under->rect());
  if (area.isEmpty()) return;
  // Grabbing the parent also paints its children, this pill among them; the flag makes paintEvent
  // draw nothing meanwhile, so the pill does not end up in its own backdrop.
  _capturing = true;
  const QPixmap shot = under->grab(area);
  _capturing = false;
  // The image is in device pixels, so sigma is scaled with it: 20 becomes 40 at a pixel ratio of
  // 2.
  _backdrop = gaussianBlurred(shot.toImage(), kBlurSigma * shot.devicePixelRatio());
  _backdrop.setDevicePixelRatio(shot.devicePixelRatio());
  // Back to the pill widget's own coordinates, in which paintEvent draws.
  _backdropOrigin = area.topLeft() - pos();
}

// Computes the pill from the message, centred in the widget. At width 800 the limit is 440, which
// leaves 378 for text after padding, glyph and gap; text 100 wide then gives a pill 162 wide at x
// 319. Longer text wraps and makes the pill taller.
QRectF TovikToastPill::pillRect() const {
  const double available = std::max(0.0, width() - 2 * kSideInset);
  const double maxWidth = std::min(kMaxWidth, available);
  const QFontMetricsF metrics(toastTextStyle().toFont());
  // At least 1, so that a very narrow window still gives the text a box of positive width.
  const double textRoom = std::max(1.0, maxWidth - 2 * kPadH - kGlyphSize - kGap);
  const QRectF textBox =
      metrics.boundingRect(QRectF(0, 0, textRoom, 10000), Qt::TextWordWrap | Qt::AlignLeft, _message);
  const double lineHeight = toastTextStyle().lineHeightPx();
  const double textHeight = std::max(lineHeight, textBox.height());
  const double w = std::min(maxWidth, std::ceil(textBox.width()) + 2 * kPadH + kGlyphSize + kGap);
  const double h = std::max(kGlyphSize, textHeight) + 2 * kPadV;
  return QRectF((width() - w) / 2, kTopInset, w, h);
}

void TovikToastPill::paintEvent(QPaintEvent*) {
  const double tv = t();
  if (tv <= 0 || _capturing) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(tv);
  // Moves from 8 above the final place at the start of the fade to 0 at full strength.
  const double shift = -(1 - tv) * 8;
  p.translate(0, shift);
  const QRectF pill = pillRect();
  const double radius = pill.height() / 2;  // radius 999 on a pill: fully rounded
  if (!_backdrop.isNull()) {
    QPainterPath shape;
    shape.addRoundedRect(pill, radius, radius);
    p.save();
    p.setClipPath(shape);
    // The backdrop stays where it is while the pill slides in.
    p.drawImage(QPointF(_backdropOrigin) - QPointF(0, shift), _backdrop);
    p.restore();
  }
  p.setPen(QPen(_look.border, 0.5));
  p.setBrush(_look.background);
  p.drawRoundedRect(pill.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);

  const QRectF content = pill.adjusted(kPadH, kPadV, -kPadH, -kPadV);
  // The cap of 22 keeps the glyph beside the first line when the text wraps: in content 60 high it
  // sits 2 below the top, not in the middle.
  const QRectF glyphBox(content.left(), content.top() + (std::min(content.height(), 22.0) - kGlyphSize) / 2,
                        kGlyphSize, kGlyphSize);
  paintGlyph(p, _look.glyph, glyphBox, _look.glyphColor);
  p.setPen(_look.foreground);
  p.setFont(toastTextStyle().toFont());
  p.drawText(content.adjusted(kGlyphSize + kGap, 0, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
             _message);
}

bool TovikToast::accessibleNavigation() {
  // An override wins whether it is true or false; without one, Qt's accessibility state decides.
  if (state().accessibleOverride) return *state().accessibleOverride;
  return QAccessible::isActive();
}

void TovikToast::setAccessibleNavigationOverride(std::optional<bool> value) { state().accessibleOverride = value; }

TovikToastPill* TovikToast::current() { return state().currentEntry.data(); }

// A message that already contains the number is left as it is: "Clears in 30 s" with 30 stays
// unchanged, while "Copied" without a catalogue becomes "Copied · 30".
QString TovikToast::textWithCountdown(const AppLocalizations* catalogue, const QString& message,
                                      std::optional<int> countdownSeconds) {
  if (!countdownSeconds) return message;
  const QString number = QString::number(*countdownSeconds);
  if (message.contains(number)) return message;
  const QString suffix = catalogue ? catalogue->toastSecondsLeft(*countdownSeconds) : number;
  return message + QStringLiteral(" · ") + suffix;
}

QString TovikToast::textWithCountdown(QWidget* context, const QString& message,
                                      std::optional<int> countdownSeconds) {
  return textWithCountdown(AppLocalizations::of(context), message, countdownSeconds);
}

void TovikToast::show(QWidget* context, const QString& message, const TovikToastOptions& options) {
  if (context == nullptr || context->window() == nullptr) return;
  ToastState& s = state();
  s.removalTimer.reset();
  // Has to happen before the new text is announced: removal withdraws the old pill's announcement,
  // which may have the same wording.
  removeEntry(s.currentEntry.data());
  s.currentEntry = nullptr;

  const QString spoken = textWithCountdown(context, message, options.countdownSeconds);
  ui::announce(context, spoken);

  qint64 duration = options.durationMs;
  // A duration of 2000 is raised to 4000, while 6000 stays.
  if (accessibleNavigation() && duration < kAccessibleMinimumMs) duration = kAccessibleMinimumMs;

  const bool dark = KvThemeBuildContext::isDarkMode(context);
  TovikToastPill::Look look;
  // Both backgrounds are partly transparent, so the blurred backdrop shows through.
  look.background = QColor::fromRgba(dark ? 0xE02C2C2E : 0xEBFFFFFF);
  look.foreground = QColor::fromRgba(dark ? 0xFFFFFFFF : 0xFF111114);
  look.glyphColor = options.isError ? KvSemanticColors(dark).danger() : KvSemanticColors(dark).success();
  look.border = KvSemanticColors(dark).separator();
  look.glyph = options.icon.value_or(options.isError ? KvGlyph::errorCircle : KvGlyph::checkCircle);

  ProviderScope& scope = rootScope();
  auto* pill = new TovikToastPill(spoken, look, duration, scope.read(clockProvider), scope.read(timerFactoryProvider));
  QPointer<TovikToastPill> weak(pill);
  QObject::connect(pill, &TovikToastPill::done, pill, [weak] {
    // A newer toast may have taken this pill's place, and its timer and entry must then be left
    // alone.
    if (weak && state().currentEntry == weak) {
      state().removalTimer.reset();
      removeEntry(weak.data());
      state().currentEntry = nullptr;
    }
  });
  s.currentEntry = pill;
  ui::OverlayHost::of(context).insert(pill);
  pill->show();

  // For a duration of 2000 this fires at 2500, unless done or a newer toast has cancelled it.
  s.removalTimer = scope.read(timerFactoryProvider).startSingleShot(duration + kRemovalGraceMs, [weak] {
    if (weak && state().currentEntry == weak) {
      removeEntry(weak.data());
      state().currentEntry = nullptr;
    }
  });
}

// Removes the toast at once, without the fade out; with none showing it does nothing.
void TovikToast::dismiss() {
  ToastState& s = state();
  s.removalTimer.reset();
  removeEntry(s.currentEntry.data());
  s.currentEntry = nullptr;
}

void TovikToast::showItemOpenFailed(QWidget* context, const QString& errorType) {
  // Logged before the checks below, so the failure is recorded even when there is no widget or
  // catalogue to show it with.
  log::print(QStringLiteral("Kestravin: a vault item could not be opened (") + errorType + u')');
  if (context == nullptr) return;
  const AppLocalizations* catalogue = AppLocalizations::of(context);
  if (catalogue == nullptr) return;
  TovikToastOptions options;
  options.isError = true;
  options.durationMs = 4000;
  show(context, catalogue->vaultItemOpenFailed(), options);
}

namespace {

// The status glyph (skipped by screen readers) and the message beside it.
class StatusSnackContent final : public QWidget {
 public:
  StatusSnackContent(const QString& message, KvStatus status) : _status(status) {
    setObjectName(QStringLiteral("kvStatusSnackContent"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 0, 0);  // the glyph of 20 and a gap of 10 are painted in the margin
    row->setSpacing(0);
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("kvStatusSnackText"));
    text->setWordWrap(true);
    styleLabel(text, KvTypography::bodySmall(), QColor(Qt::white));
    row->addWidget(text, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    static constexpr QRgb kColors[] = {0xFF30D158, 0xFFFF9F0A, 0xFFFF6961};
    static constexpr KvGlyph kGlyphs[] = {KvGlyph::checkCircle, KvGlyph::warningTriangle, KvGlyph::dangerOctagon};
    // The status value indexes both arrays, so their order and length must follow the enumerators
    // of KvStatus.
    const int i = static_cast<int>(_status);
    paintGlyph(p, kGlyphs[i], QRectF(0, 0, 20, 20), QColor::fromRgba(kColors[i]));
  }

 private:
  KvStatus _status;
};

}  // namespace

// Shows nothing itself: the caller gets a request holding a content widget created without a
// parent.
ui::SnackBarRequest kvStatusSnackBar(const QString& message, KvStatus status, const KvStatusSnackBarOptions& options) {
  ui::SnackBarRequest request;
  request.key = options.key;
  request.message = message;
  request.content = new StatusSnackContent(message, status);
  request.durationMs = options.durationMs;
  request.objectName = QStringLiteral("kvStatusSnackBar");
  return request;
}

}  // namespace kv
