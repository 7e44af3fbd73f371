/*
 * Shows a five-page introduction whose pages, picture clocks, dots and buttons all derive from one
 * fractional position. Buttons, drags and page animations change that position through
 * setPosition, which clamps it, rounds it to the current page and places the pages again. One
 * repeating timer drives the entrance, the page animation, the current page's clock and the bar
 * fades; it runs only while the screen is visible and motion is not reduced, and with reduced
 * motion the same paths jump straight to their end state. Two coroutines store the language, and
 * the one that ends the introduction then emits finished().
 */
#include "app/features/onboarding/onboarding_screen.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/state/appearance_settings.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/language_menu_rows.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/onboarding/onboarding_painters.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/text_line.h"

namespace kv {
namespace onboarding {
namespace {

const QColor kAccent = QColor::fromRgba(kOnboardingAccent);

// Falls back to the English texts when no localizations are found for the widget, so callers
// always get a usable reference and need no null check.
const AppLocalizations& texts(const QWidget* w) {
  const AppLocalizations* l10n = AppLocalizations::of(w);
  return l10n ? *l10n : englishAppLocalizations();
}

KvTextStyle textStyle(double size, int weight, double height = 1.25) {
  KvTextStyle style;
  style.fontFamily = QString::fromLatin1(KvTypography::kTextFamily);
  style.fontFamilyFallback = KvTypography::textFallback();
  style.fontSize = size;
  style.fontWeight = weight;
  style.height = height;
  return style;
}


// Reuses the widget's opacity effect when it has one, otherwise installs a new one. The widget
// owns the effect and deletes it when another, or null, is set, so the returned pointer must not
// be kept across a setFade call.
QGraphicsOpacityEffect* fadeOf(QWidget* w) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  return effect;
}

void setFade(QWidget* w, double opacity) {
  // A fully opaque part drops its effect, so it renders crisply.
  if (opacity >= 1) {
    w->setGraphicsEffect(nullptr);
    return;
  }
  fadeOf(w)->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

// Moves a value by one fixed step and stops exactly on the target, because min and max cut off any
// overshoot. With a step of 16 / 300, about 0.053, going from 1 to 0 takes 19 calls, the last one
// shortened to land on 0.
double stepToward(double value, double target, double step) {
  return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

}  // namespace

// One page: the scene over its title and subtitle, laid out by hand so the parts can rise in.
class OnboardingPage final : public QWidget {
 public:
  OnboardingPage(int index, int bottomReserve, QWidget* parent)
      : QWidget(parent), _index(index), _bottomReserve(bottomReserve) {
    setObjectName(QStringLiteral("onboarding_page_%1").arg(index));
    scene = new OnboardingSceneWidget(index, this);
    // Pictures only: what they show is said by the title and subtitle.
    ui::hideFromAccessibility(scene);
    _text = new QWidget(this);
    _text->setObjectName(QStringLiteral("onboarding_page_text_%1").arg(index));
    title = new QLabel(_text);
    subtitle = new QLabel(_text);
    for (QLabel* label : {title, subtitle}) {
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    KvTextStyle titleStyle = textStyle(26, 700, 1.12);
    titleStyle.letterSpacing = -0.52;
    styleLabel(title, titleStyle, Qt::white);
    styleLabel(subtitle, textStyle(15, 400, 1.48), QColor::fromRgba(kOnboardingMutedText));
    ui::markHeading(title);
  }

  // The label heights depend on the wrapped text, so new texts need a new layout even when the
  // page keeps its size.
  void setTexts(const QString& t, const QString& s) {
    title->setText(t);
    subtitle->setText(s);
    _text->setAccessibleName(t + QLatin1Char('\n') + s);
    relayout();
  }

  // Room kept free under the texts, for Create My Vault on the last page.
  void setBottomReserve(int reserve) {
    if (reserve == _bottomReserve) return;
    _bottomReserve = reserve;
    relayout();
  }

  // Takes both rises together, so that one layout pass covers them. Opacity goes to the graphics
  // effects, while the offsets are stored and read by relayout, which also keeps them in force
  // when the page is resized.
  void apply(RiseIn sceneRise, RiseIn textRise) {
    _sceneRise = sceneRise;
    _textRise = textRise;
    setFade(scene, sceneRise.opacity);
    setFade(_text, textRise.opacity);
    relayout();
  }

  OnboardingSceneWidget* scene;
  QLabel* title;
  QLabel* subtitle;

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }

 private:
  // Gives the texts the height they need and the scene what is left, but never less than 100
  // pixels; on a very short page the texts therefore run past the bottom. With a height of 600,
  // texts of 100 and a reserve of 68, the scene gets 600 - 8 - 18 - 100 - 80 = 394, and the texts
  // end at 520. The rise offsets only shift the parts and never change their sizes, so a running
  // entrance does not wrap the text anew.
  void relayout() {
    const int w = width(), h = height();
    const int textWidth = std::min(400, std::max(0, w - 32));
    // Measured a few pixels narrower than drawn: the advances the metrics give and those the painting gives differ
    // by a rounding here and there (Urdu's Nastaliq most), and a line that just fits would break once more when
    // drawn, its last line cut off under the label.
    const int titleH = title->heightForWidth(std::max(0, textWidth - kWrapSlack));
    const int subtitleH = subtitle->heightForWidth(std::max(0, textWidth - kWrapSlack));
    const int textH = titleH + 10 + subtitleH;
    const int sceneH = std::max(100, h - 8 - 18 - textH - (_bottomReserve + 12));
    scene->setGeometry(0, 8 + int(std::lround(_sceneRise.offsetY)), w, sceneH);
    const int textTop = 8 + sceneH + 18 + int(std::lround(_textRise.offsetY));
    _text->setGeometry((w - textWidth) / 2, textTop, textWidth, textH);
    title->setGeometry(0, 0, textWidth, titleH);
    subtitle->setGeometry(0, titleH + 10, textWidth, subtitleH);
  }

  static constexpr int kWrapSlack = 6;
  int _index;
  int _bottomReserve;
  QWidget* _text;
  RiseIn _sceneRise, _textRise;
};

// The horizontal strip of pages; pages follow a mouse drag and settle when it ends.
class PageView final : public QWidget {
 public:
  explicit PageView(OnboardingScreen* screen, QWidget* parent) : QWidget(parent), _screen(screen) {}

  // Puts each page at its distance from the position, in page widths. At position 1.25 and a width
  // of 400, page 1 stands at -100 and page 2 at 300, while the pages a full width or more away are
  // hidden, so at most two are shown at a time.
  void place(const QList<OnboardingPage*>& pages, double position) {
    for (int i = 0; i < pages.size(); ++i) {
      const int x = int(std::lround((i - position) * width()));
      pages[i]->setGeometry(x, 0, width(), height());
      pages[i]->setVisible(std::abs(i - position) < 1.0);
    }
  }

 protected:
  // Page geometry is set by hand, so a new size has to go back through the screen, which knows the
  // position and also moves Create My Vault along.
  void resizeEvent(QResizeEvent*) override { _screen->applyPages(); }
  void mousePressEvent(QMouseEvent* event) override {
    _dragStartX = event->position().x();
    _dragging = true;
  }
  // Sends the movement since the last event, not since the press, which is why the start is moved
  // up each time. Dragging left gives a positive amount: 100 pixels left on a strip 400 wide moves
  // the position by +0.25. The width check keeps the division from meeting zero.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!_dragging || width() <= 0) return;
    _screen->dragBy((_dragStartX - event->position().x()) / width());
    _dragStartX = event->position().x();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!_dragging) return;
    _dragging = false;
    _screen->endDrag();
  }

 private:
  OnboardingScreen* _screen;
  double _dragStartX = 0;
  bool _dragging = false;
};

// The page dots: the current one wide and in the accent, the others small and faint.
class DotIndicators final : public QWidget {
 public:
  explicit DotIndicators(QWidget* parent) : QWidget(parent) { setFixedHeight(7); }
  // Uses the same measures as paintEvent, and both must change together: a dot is 7 wide plus up
  // to 15 by its weight, with gaps of 7. Five dots with one fully current make 5 * 7 + 4 * 7 + 15
  // = 78.
  void setWeights(const QList<double>& weights) {
    _weights = weights;
    double w = 0;
    for (int i = 0; i < weights.size(); ++i) w += (i ? 7 : 0) + 7 + 15 * weights[i];
    setFixedWidth(int(std::ceil(w)));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    double x = 0;
    const QColor idle = QColor::fromRgba(0x21FFFFFF);
    for (int i = 0; i < _weights.size(); ++i) {
      if (i) x += 7;
      const double w = 7 + 15 * _weights[i];
      // Blends each channel, alpha included, by the dot's weight, so colour and width change in
      // step while the current page moves from one dot to another.
      const QColor c = QColor::fromRgbF(idle.redF() + (kAccent.redF() - idle.redF()) * _weights[i],
                                        idle.greenF() + (kAccent.greenF() - idle.greenF()) * _weights[i],
                                        idle.blueF() + (kAccent.blueF() - idle.blueF()) * _weights[i],
                                        idle.alphaF() + (kAccent.alphaF() - idle.alphaF()) * _weights[i]);
      p.setBrush(c);
      // The first page's dot stands at the start of the line: the right in right-to-left text.
      const double left = layoutDirection() == Qt::RightToLeft ? width() - x - w : x;
      p.drawRoundedRect(QRectF(left, 0, w, 7), 3.5, 3.5);
      x += w;
    }
  }

 private:
  QList<double> _weights;
};

}  // namespace onboarding

using namespace onboarding;

// Builds the widgets first and fills them last. The closing calls depend on that order: buildTexts
// writes to every page, button and the dots, and the bars and pages can only be placed once these
// exist.
OnboardingScreen::OnboardingScreen(LocaleNotifier* locale, TimerFactory& timers, QWidget* parent)
    : QWidget(parent), _locale(locale), _timers(timers) {
  setObjectName(QStringLiteral("onboarding_screen"));
  AppTheme::install(this, AppTheme::darkTheme());
  setAutoFillBackground(false);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  column->setMaximumWidth(520);
  outer->addWidget(column);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(0);

  // Top bar: language menu at the start, Skip at the end.
  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  _language = new QToolButton(column);
  _language->setObjectName(QStringLiteral("onboarding_language"));
  _language->setIcon(MaterialIcons::icon(u"language", 22, withOpacityPercent(Qt::white, 90)));
  _language->setIconSize(QSize(22, 22));
  _language->setPopupMode(QToolButton::InstantPopup);
  _language->setMinimumSize(44, 44);
  // Focus shows as a ring in the accent colour; it comes by keyboard only, so a click never leaves one.
  _language->setFocusPolicy(Qt::TabFocus);
  _language->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 10px; }"
                     "QToolButton:focus { border: 2px solid %1; }"
                     "QToolButton::menu-indicator { image: none; }")
          .arg(kAccent.name()));
  auto* menu = new QMenu(_language);
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border-radius: 14px; padding: 6px 0; }")
                          .arg(KvSemanticColors(true).fill().name()));
  _language->setMenu(menu);
  // The rows are filled each time the menu is about to open, so the current language is the one in
  // force at that moment and not the one at construction. Without a notifier it is read from the
  // localization scope.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    const QString current = _locale ? _locale->state().canonicalLanguageCode()
                                    : LocalizationScope::instance().locale().canonicalLanguageCode();
    fillLanguageMenu(*menu, QStringLiteral("onboarding_language_"), current,
                     {QColor(Qt::white), kAccent, QColor::fromRgba(0x14FFFFFF)},
                     [this](const QString& code) { [[maybe_unused]] auto task = chooseLanguage(code); });
  });
  top->addWidget(_language);
  top->addStretch(1);
  _skip = new QPushButton(column);
  _skip->setObjectName(QStringLiteral("onboarding_skip"));
  _skip->setFlat(true);
  _skip->setCursor(Qt::PointingHandCursor);
  _skip->setMinimumSize(48, 44);
  _skip->setFocusPolicy(Qt::TabFocus);
  // The ring's room is kept while unfocused, so the ring never takes it from the label.
  _skip->setStyleSheet(QStringLiteral("QPushButton { %1 border: 2px solid transparent; background: transparent;"
                                      " padding: 0 6px; border-radius: 10px; }"
                                      " QPushButton:focus { border-color: %2; }")
                           .arg(textStyle(15, 500).withColor(withOpacityPercent(Qt::white, 85)).toStyleSheet(),
                                kAccent.name()));
  // Skip is hidden on the last page; keeping its size means the top bar's layout does not shift
  // when it goes.
  QSizePolicy keep = _skip->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  _skip->setSizePolicy(keep);
  // The task object is dropped right away and the coroutine runs on without it, so errors have to
  // be handled inside finishOnboarding.
  connect(_skip, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto task = finishOnboarding(); });
  top->addWidget(_skip);
  layout->addLayout(top);

  // The pages, with the Create My Vault layer over their bottom edge.
  auto* area = new QWidget(column);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  _pageView = new PageView(this, area);
  _pageView->setObjectName(QStringLiteral("onboarding_page_view"));
  areaLayout->addWidget(_pageView);
  for (int i = 0; i < kPageCount; ++i) {
    // Only the last page reserves room for Create My Vault, at first 50 + 18 = 68 pixels.
    // buildTexts replaces this once the label's real height is known.
    _pages.append(new OnboardingPage(i, i == kPageCount - 1 ? kCreateHeight + 18 : 0, _pageView));
    _clocks.append(OnboardingSceneClock());
    _dotWeights.append(i == 0 ? 1.0 : 0.0);
  }
  // A child of the area but not in its layout, so that it can lie over the pages. Its geometry is
  // set in showBars, which has to run after each size change.
  _create = new QPushButton(area);
  _create->setObjectName(QStringLiteral("onboarding_create_vault"));
  _create->setCursor(Qt::PointingHandCursor);
  const KvFilledButtonColors colors = KvFilledButton::colors(KvSemanticColors(true));
  KvTextStyle createStyle = textStyle(16, 600);
  createStyle.letterSpacing = -0.16;
  _create->setStyleSheet(
      QStringLiteral("QPushButton { %1 color: white; border: none; border-radius: 25px; background: %2; }"
                     "QPushButton:hover, QPushButton:focus { background: %3; }"
                     "QPushButton:pressed { background: %4; }")
          .arg(createStyle.toStyleSheet(), colors.background({}).name(),
               colors.background({.hovered = true}).name(), colors.background({.pressed = true}).name()));
  connect(_create, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto task = finishOnboarding(); });
  layout->addWidget(area, 1);

  // Navigation row: dots centred, Next at the end.
  auto* nav = new QHBoxLayout();
  nav->setContentsMargins(0, 0, 0, 0);
  // An empty cell with the same stretch as the one holding Next, which balances the row and keeps
  // the dots in the middle.
  auto* navStart = new QWidget(column);
  navStart->setFixedHeight(44);
  nav->addWidget(navStart, 1);
  _dots = new DotIndicators(column);
  _dots->setObjectName(QStringLiteral("onboarding_dots"));
  nav->addWidget(_dots, 0, Qt::AlignVCenter);
  auto* navEnd = new QWidget(column);
  auto* navEndLayout = new QHBoxLayout(navEnd);
  navEndLayout->setContentsMargins(0, 0, 0, 0);
  navEndLayout->addStretch(1);
  _next = new QPushButton(navEnd);
  _next->setObjectName(QStringLiteral("onboarding_next"));
  _next->setCursor(Qt::PointingHandCursor);
  _next->setMinimumSize(48, 44);
  _next->setIconSize(QSize(15, 15));
  _next->setFocusPolicy(Qt::TabFocus);
  _next->setStyleSheet(QStringLiteral("QPushButton { %1 border: 2px solid transparent; background: transparent;"
                                      " padding: 0 4px; border-radius: 10px; }"
                                      " QPushButton:focus { border-color: %2; }")
                           .arg(textStyle(15, 600).withColor(kAccent).toStyleSheet(), kAccent.name()));
  // Next keeps its room once it has faded out, so the dots and the height of the row stay as they
  // were on the last page.
  QSizePolicy keepNext = _next->sizePolicy();
  keepNext.setRetainSizeWhenHidden(true);
  _next->setSizePolicy(keepNext);
  connect(_next, &QPushButton::clicked, this, &OnboardingScreen::goToNextPage);
  navEndLayout->addWidget(_next);
  nav->addWidget(navEnd, 1);
  layout->addLayout(nav);

  connect(&LocalizationScope::instance(), &LocalizationScope::changed, this, &OnboardingScreen::buildTexts);
  buildTexts();
  syncClocks();
  applyBars(true);
  applyPages();
}

OnboardingScreen::~OnboardingScreen() = default;

// An index out of range gives no time, the same answer as for a page showing its still frame.
std::optional<double> OnboardingScreen::sceneTime(int index) const {
  if (index < 0 || index >= _pages.size()) return std::nullopt;
  return _pages[index]->scene->time();
}

// Can run again at any time: it sets all texts afresh from the current language, and runs both
// when the localization scope changes and on a LanguageChange event.
void OnboardingScreen::buildTexts() {
  const AppLocalizations& l10n = texts(this);
  // The chevron follows the label and points the way the language reads.
  const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
  // A push button draws its icon before the label in its own layout direction. Giving it the
  // opposite of the application's direction puts the icon after the label: on the right in
  // left-to-right text, on the left in right-to-left.
  _next->setLayoutDirection(rtl ? Qt::LeftToRight : Qt::RightToLeft);
  _next->setIcon(MaterialIcons::icon(u"chevron_right", 15, kAccent));
  // Both arrays are sized by kPageCount. Raising that count without adding entries here still
  // compiles and leaves the new pages with empty texts.
  const QString titles[kPageCount] = {l10n.onboardingTitle1(), l10n.onboardingTitle2(),
                                      l10n.onboardingTitle3(), l10n.onboardingTitle4(),
                                      l10n.onboardingTitle5()};
  const QString subtitles[kPageCount] = {l10n.onboardingSubtitle1(), l10n.onboardingSubtitle2(),
                                         l10n.onboardingSubtitle3NoICloud(), l10n.onboardingSubtitle4(),
                                         l10n.onboardingSubtitle5()};
  for (int i = 0; i < kPageCount; ++i) {
    _pages[i]->setTexts(titles[i], subtitles[i]);
    _pages[i]->scene->update();
  }
  _language->setToolTip(l10n.language());
  _language->setAccessibleName(l10n.language());
  _skip->setText(l10n.skip());
  _next->setText(l10n.next());
  _create->setText(l10n.createMyVault());
  // As high as its label's line in the face that draws it, the style's padding of 10 on each side kept: Urdu's
  // Nastaliq stands far taller than the text font. The last page keeps that much more room under its texts.
  _create->ensurePolished();
  _createHeight = std::max(kCreateHeight, ui::lineHeightOf(_create->text(), _create->font()) + 20);
  _pages.last()->setBottomReserve(_createHeight + 18);
  _dots->setAccessibleName(l10n.onboardingPageIndicator(_page + 1, kPageCount));
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintStarfield(p, size());
}

// The entrance begins with the first showing only; later ones carry on from the stored _intro
// instead of replaying it. The clocks are synced here because the constructor ran them while the
// screen was still invisible, which leaves every page inactive.
void OnboardingScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_introStarted) {
    _introStarted = true;
    if (ui::reduceMotion()) _intro = 1;
  }
  syncClocks();
  applyPages();
  ensureTicking();
}

// Only the timer goes. The position, the entrance and a page animation under way are kept, and
// move on when showEvent starts the timer again.
void OnboardingScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _ticker.reset();
}

void OnboardingScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) buildTexts();
}

// Safe to call repeatedly: a running timer is kept, so there is never a second one doubling the
// speed. The timer does not stop when a page animation ends, because the current scene still needs
// its ticks.
void OnboardingScreen::ensureTicking() {
  if (ui::reduceMotion() || !isVisible()) return;
  if (!_ticker) _ticker = _timers.startRepeating(kFrameMs, [this] { tick(); });
}

// Advances everything by a fixed 16 ms a call rather than by measured time, so late timer calls
// slow the motion down instead of making it jump. The entrance of 780 ms takes 49 calls and a page
// animation of 600 ms takes 38. The position moves before the clock, so a page that has just
// become current gets its first tick in the same call.
void OnboardingScreen::tick() {
  if (ui::reduceMotion()) {
    // Animations were switched off while running: everything settles at once.
    _ticker.reset();
    _intro = 1;
    if (_animation) {
      // Copied out first, since the target lives inside the optional that the next line clears.
      const double to = _animation->to;
      _animation.reset();
      setPosition(to);
    }
    syncClocks();
    applyBars(true);
    applyPages();
    return;
  }
  constexpr double dt = kFrameMs;
  if (_introStarted && _intro < 1) _intro = std::min(1.0, _intro + dt / 780.0);
  if (_animation) {
    _animation->elapsedMs += kFrameMs;
    const double t = std::min(1.0, _animation->elapsedMs / 600.0);
    const double pos =
        _animation->from + (_animation->to - _animation->from) * cubicCurve(0.22, 0.8, 0.24, 1.0, t);
    const double target = _animation->to;
    if (t >= 1) _animation.reset();
    // The last step uses the target itself instead of the curve's result, so the position ends on
    // a whole number and the neighbouring page is hidden.
    setPosition(t >= 1 ? target : pos);
  }
  if (_page >= 0 && _page < _clocks.size()) {
    _clocks[_page].tick(kFrameMs);
    _pages[_page]->scene->setTime(_clocks[_page].time());
  }
  applyBars(false);
  applyPages();
}

// The one place that writes _position and _page, which keeps the two consistent. The page changes
// at the halfway point, as 0.5 rounds to 1. Only a change of page syncs the clocks and renames the
// dots. The bars follow in later ticks, except under reduced motion, where no timer runs and they
// must jump here.
void OnboardingScreen::setPosition(double position) {
  _position = std::clamp(position, 0.0, double(kPageCount - 1));
  const int page = int(std::lround(_position));
  if (page != _page) {
    _page = page;
    _dots->setAccessibleName(texts(this).onboardingPageIndicator(_page + 1, kPageCount));
    syncClocks();
    if (ui::reduceMotion()) applyBars(true);
  }
  applyPages();
}

// Marks at most one clock as active, that of the current page while the screen is visible, and
// hands every scene its time, so that the page just left also shows its new state.
void OnboardingScreen::syncClocks() {
  const bool animate = !ui::reduceMotion();
  for (int i = 0; i < _clocks.size(); ++i) {
    _clocks[i].sync(i == _page && isVisible(), animate);
    _pages[i]->scene->setTime(_clocks[i].time());
  }
}

// Updates the stored opacities and dot weights, then lets showBars apply them. Without a jump each
// call is one frame's step: Next fades in 19 calls, Create My Vault in 25 and the dots in 22.
void OnboardingScreen::applyBars(bool jump) {
  const bool last = _page == kPageCount - 1;
  if (jump || ui::reduceMotion()) {
    _nextOpacity = last ? 0 : 1;
    _createOpacity = last ? 1 : 0;
    for (int i = 0; i < _dotWeights.size(); ++i) _dotWeights[i] = i == _page ? 1 : 0;
  } else {
    _nextOpacity = stepToward(_nextOpacity, last ? 0 : 1, kFrameMs / 300.0);
    _createOpacity = stepToward(_createOpacity, last ? 1 : 0, kFrameMs / 400.0);
    for (int i = 0; i < _dotWeights.size(); ++i)
      _dotWeights[i] = stepToward(_dotWeights[i], i == _page ? 1 : 0, kFrameMs / 350.0);
  }
  showBars();
}

void OnboardingScreen::showBars() {
  const bool last = _page == kPageCount - 1;
  // A keyboard user on Next or Create My Vault stays on the button that takes its place.
  const bool nextHadFocus = last && _next->hasFocus();
  // Focus is read before anything is disabled, because a disabled button loses it. It is given
  // back at the end, when the button taking over is already enabled and visible.
  const bool createHadFocus = !last && _create->hasFocus();
  _skip->setVisible(!last);
  // Next and Create My Vault stop taking input at once; only their fade takes time.
  _next->setEnabled(!last);
  _next->setVisible(!last || _nextOpacity > 0);
  setFade(_next, _nextOpacity);
  _create->setEnabled(last);
  _create->setVisible(last || _createOpacity > 0);
  setFade(_create, _createOpacity);
  QWidget* area = _create->parentWidget();
  // Create My Vault rises 10 pixels while it fades in. At opacity 0.5 the eased value is 0.75,
  // which leaves it 2.5 pixels low, rounded to 3. At rest it ends 10 pixels above the area's
  // bottom and, with the page's reserve, 20 pixels below the texts unless the scene is at its
  // least height.
  const double eased = 1 - std::pow(1 - _createOpacity, 2);  // ease-out
  const int width = std::max(0, area->width() - 44);
  _create->setGeometry(22, area->height() - 10 - _createHeight + int(std::lround(10 * (1 - eased))), width,
                       _createHeight);
  _create->raise();
  _dots->setWeights(_dotWeights);
  if (nextHadFocus) _create->setFocus(Qt::TabFocusReason);
  if (createHadFocus) _next->setFocus(Qt::TabFocusReason);
}

// Brings pages and bars in line with the current position; it only reads the state, so it can be
// called after any change or resize.
void OnboardingScreen::applyPages() {
  const bool reduce = ui::reduceMotion();
  _pageView->place(_pages, _position);
  for (int i = 0; i < _pages.size(); ++i) {
    if (reduce) {
      // Default values mean fully opaque and not shifted, so with reduced motion the pages appear
      // in place.
      _pages[i]->apply({}, {});
      continue;
    }
    // Only the first page has an entrance; the others pass 1, for an entrance already complete.
    const double entrance = i == 0 ? cubicCurve(0.2, 0.8, 0.2, 1.0, _intro) : 1.0;
    const double distance = std::min(1.0, std::abs(_position - i));
    _pages[i]->apply(riseIn(distance, entrance, false), riseIn(distance, entrance, true));
  }
  // The strip can be resized while the constructor is still at work. Next is the last of the
  // widgets showBars needs to be created, so its presence means the others exist too.
  if (_next) showBars();
}

// Counts from the rounded page, not from a running animation's target. Pressed at position 0.3 it
// aims at page 1 again; at 0.6 it already aims at page 2.
void OnboardingScreen::goToNextPage() { goToPage(nextPageIndex(_page, kPageCount)); }

void OnboardingScreen::goToPage(int index) {
  const int target = std::clamp(index, 0, kPageCount - 1);
  if (ui::reduceMotion()) {
    _animation.reset();
    setPosition(target);
    applyBars(true);
    return;
  }
  if (std::abs(_position - target) < 1e-9) return;
  // Starts from the position in view, so a new target given during an animation turns it around
  // without a jump, with the full 600 ms ahead.
  _animation = PageAnimation{_position, double(target), 0};
  ensureTicking();
}

// Drops a running page animation first, otherwise the next tick would overwrite the dragged
// position.
void OnboardingScreen::dragBy(double pages) {
  _animation.reset();
  setPosition(_position + pages);
}

void OnboardingScreen::endDrag() {
  // A drag of more than a fifth of a page turns it; a shorter one springs back.
  const double base = std::floor(_position);
  const double fraction = _position - base;
  int target = int(std::lround(_position));
  if (fraction > 0.2 && _page == int(base)) target = int(base) + 1;
  if (fraction < 0.8 && fraction > 0 && _page == int(base) + 1) target = int(base);
  goToPage(target);
}

QCoro::Task<> OnboardingScreen::chooseLanguage(const QString& languageCode) {
  // Copied into a local before any co_await: the parameter is a reference, and what it refers to
  // may be gone when the coroutine resumes.
  const QString chosen = canonicalLanguageCode(languageCode);
  const QString current = _locale ? _locale->state().canonicalLanguageCode()
                                  : LocalizationScope::instance().locale().canonicalLanguageCode();
  if (chosen == current) co_return;
  // The screen may be destroyed while the write is pending, so no member may be touched after the
  // co_await until this pointer has been checked.
  QPointer<OnboardingScreen> self(this);
  if (_locale) {
    try {
      co_await _locale->setLocale(AppLocale::fromTag(chosen));
    } catch (...) {
      log::print(QStringLiteral("Onboarding: language could not be stored (LocaleWriteError)"));
      co_return;
    }
  }
  if (!self) co_return;
  // Reached only for a language other than the current one and after a write that did not throw,
  // or with no notifier at all. It stops finishOnboarding from storing the device's language over
  // the choice.
  _languagePicked = true;
}

QCoro::Task<> OnboardingScreen::finishOnboarding() {
  if (_finishing) co_return;
  // Set before the first suspension, so a second click on Skip or Create My Vault during the write
  // returns at once and finished() is not emitted twice for it.
  _finishing = true;
  QPointer<OnboardingScreen> self(this);
  // A language chosen on this screen in an earlier run is stored already and stays: the screen shows it.
  if (!_languagePicked && _locale && !_locale->hasStoredLanguage()) {
    try {
      co_await _locale->setLocale(_locale->getDeviceLocale());
    } catch (...) {
      log::print(QStringLiteral("Onboarding: language could not be stored (LocaleWriteError)"));
      // Cleared on failure so that the buttons work again, but only if the screen still exists.
      if (self) _finishing = false;
      co_return;
    }
  }
  if (!self) co_return;
  _finishing = false;
  // Comes last, with the flag already cleared, so no member is touched after the connected slots
  // have run.
  emit finished();
}

}  // namespace kv
