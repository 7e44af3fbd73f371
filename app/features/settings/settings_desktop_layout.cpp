/*
 * Lays out the wide settings view: a column with search field and entries beside one long page
 * that holds every pane as a section. Choosing an entry goes through showPane, scrollToPane,
 * _runScroll and _arrive, while scrolling by hand goes through _spy, which selects the pane in
 * view. _generation, _programmatic and _spyHold keep the two directions from fighting: a raised
 * generation voids pending steps, and the other two silence the spy. _syncColumn derives visible
 * entries, highlight and front page from the search, the selection and the sub-page's state, so it
 * must run after those change.
 */
#include "app/features/settings/settings_desktop_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/features/desktop_shell/desk_shell_scope.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/help/help_widgets.h"
#include "app/features/settings/settings_rows.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/material_icons.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/tab_order.h"
#include "platform/ui/navigator.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

constexpr int kColumnWidth = 244;
// Includes the page's side margins of 32 each, which leaves at most 780 for the sections.
constexpr int kPageMaxWidth = 844;
// Used as the page's top margin, as the gap left above a section scrolled to, and in the spy's
// probe. Because margin and gap are equal, the first section's target is exactly 0.
constexpr int kTopGap = 24;
constexpr int kScrollMs = 260;
constexpr int kFlashMs = 1800;

// The form #AARRGGBB is understood by style sheets and keeps the alpha of translucent colours.
QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// ---- the row flash ----

class DeskFlash final : public QWidget {
 public:
  // An outline laid over a row of the page. It lets mouse events through, so the control beneath
  // stays usable while it shows.
  DeskFlash(int counter, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings_desk_flash"));
    setProperty("flashCounter", counter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _run = new QVariantAnimation(this);
    _run->setStartValue(0.0);
    _run->setEndValue(1.0);
    _run->setDuration(kFlashMs);
    // With reduced motion the outline stands at full strength for the whole run and then goes,
    // with no fades.
    _still = ui::reduceMotion();
    connect(_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  // Starts when first shown.
  void start() { _run->start(); }
  // Follows the run's progress t: fade in up to 0.1, full up to 0.6, then fade out. At 1800 ms
  // that means 180 ms in, full until 1080 ms, and half strength at t = 0.8, as 1 - 0.2 / 0.4 =
  // 0.5.
  double opacity() const {
    const double t = _run->currentValue().toDouble();
    // Ends the still variant, which has no fade to bring it to zero. The last value only schedules
    // a repaint, and by the time that happens the run has stopped.
    if (_run->state() != QAbstractAnimation::Running && t >= 1.0) return 0;
    if (_still) return 1;
    if (t < 0.1) return t / 0.1;
    if (t < 0.6) return 1;
    return std::clamp(1 - (t - 0.6) / 0.4, 0.0, 1.0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double alpha = opacity();
    if (alpha <= 0) return;
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha);
    QColor fill = pal.accent();
    fill.setAlphaF(0.08);
    p.setBrush(fill);
    p.setPen(QPen(pal.accent(), 1.5));
    // Inset by half the pen's width of 1.5, so that the outline is not cut at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
  }

 private:
  QVariantAnimation* _run;
  bool _still;
};

// ---- an entry of the column ----

class DeskNavItem final : public QWidget {
 public:
  // An entry without a pane is the way back to the vault: it is never selected and calls onBack
  // when activated.
  DeskNavItem(std::optional<SettingsPane> pane, SettingsDesktopLayout* layout, QWidget* parent)
      : QWidget(parent), _pane(pane), _layout(layout) {
    // One line high, or two where the language's name of the pane needs them ("Sichern und Wiederherstellen").
    setMinimumHeight(28);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Off the Tab path to begin with; setSelected puts the selected entry on it.
    setFocusPolicy(Qt::ClickFocus);
  }
  std::optional<SettingsPane> pane() const { return _pane; }
  void setContent(const QString& icon, const QString& label) {
    _icon = icon;
    _label = label;
    setAccessibleName(label);
    // A new label may wrap differently, so the layout has to ask for the height again.
    updateGeometry();
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  // The 42 is what paintEvent leaves out beside the text: 10 before the icon, 16 for it, 8 after
  // it and 8 at the far edge. At 216 wide the text gets 174. Both methods must change together.
  int heightForWidth(int width) const override {
    // Measured in the weight of the selected state, so selecting an entry cannot add a line and
    // shift the ones below.
    const QFont font = DeskText::base(13, 600);
    const int room = std::max(1, width - 42);
    const int lines = QFontMetrics(font).boundingRect(QRect(0, 0, room, 1 << 16), Qt::TextWordWrap, _label).height();
    return std::max({28, ui::lineHeightOf(_label, font) + 8, lines + 8});
  }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }
  void setSelected(bool selected) {
    if (selected == _selected) return;
    _selected = selected;
    // Only the selected entry is on the Tab path; the others are reached with the arrow keys.
    setFocusPolicy(selected || !_pane ? Qt::StrongFocus : Qt::ClickFocus);
    update();
    QAccessible::State changed;
    // In this event the flags name which states changed, not their new values, so selected is set
    // on deselection too. The value itself is read from DeskNavItemAccessible::state.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  bool selected() const { return _selected; }
  std::function<void()> onBack;
  // Shared by mouse clicks and the accessible press action. Focus is not moved into the section,
  // unlike with Enter or Space.
  void activate() {
    if (_pane) {
      _layout->_pickEntry(*_pane, false);
    } else if (onBack) {
      onBack();
    }
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress && _pane) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Caught in event because QWidget::event uses Tab to move the focus before keyPressEvent
      // would see it. Shift+Tab may arrive as Backtab or as Tab with the modifier; both count as
      // backward.
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        _layout->_navTab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
      }
    }
    return QWidget::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        if (_pane) {
          // The true asks for the focus to go on into the chosen section, so a keyboard user need
          // not press Tab as well.
          _layout->_pickEntry(*_pane, true);
        } else if (onBack) {
          onBack();
        }
        return;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Home:
      case Qt::Key_End:
        if (_pane) _layout->_navMove(*_pane, event->key());
        return;
      default: QWidget::keyPressEvent(event);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing the button outside the entry cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    activate();
  }
  void focusInEvent(QFocusEvent* event) override {
    // The focus ring is for keyboard and programmatic focus; a click shows none.
    _ring = event->reason() != Qt::MouseFocusReason;
    update();
    QWidget::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    _ring = false;
    update();
    QWidget::focusOutEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (_selected || underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(_selected ? pal.accentWash() : pal.hoverFill());
      p.drawRoundedRect(box, 7, 7);
    }
    if (_ring && hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(pal.accent(), 2));
      p.drawRoundedRect(box, 7, 7);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In right-to-left layout the icon sits 10 from the right edge: at 216 wide it starts at 190,
    // and the text box runs from 8 to 182.
    const int iconX = rtl ? width() - 10 - 16 : 10;
    const QColor ink = _selected ? pal.accent() : pal.textMuted();
    MaterialIcons::icon(_icon, 16, ink).paint(&p, QRect(iconX, (height() - 16) / 2, 16, 16));
    QFont font = DeskText::base(13, _selected ? 600 : 400);
    p.setFont(font);
    p.setPen(pal.text());
    const QRect text = rtl ? QRect(8, 0, iconX - 8 - 8, height()) : QRect(iconX + 16 + 8, 0, width() - iconX - 32, height());
    // The box is placed for the entry's direction already: the painter must not mirror it again.
    p.drawText(text, Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextWordWrap | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               _label);
  }

 private:
  std::optional<SettingsPane> _pane;
  // Not owned. The entries are descendants of the layout and are deleted with it.
  SettingsDesktopLayout* _layout;
  QString _icon;
  QString _label;
  bool _selected = false;
  bool _ring = false;
};

// An entry reads as one button that says whether it is the selected pane.
class DeskNavItemAccessible final : public QAccessibleWidget {
 public:
  explicit DeskNavItemAccessible(DeskNavItem* item) : QAccessibleWidget(item, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const auto* item = static_cast<const DeskNavItem*>(widget());
    // The back entry has no pane and so is not reported as selectable.
    if (item->pane()) {
      state.selectable = true;
      state.selected = item->selected();
    }
    return state;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) static_cast<DeskNavItem*>(widget())->activate();
  }
};

namespace {

QAccessibleInterface* deskNavAccessible(const QString&, QObject* object) {
  // The factory is asked about objects of every kind. A dynamic_cast is needed because DeskNavItem
  // has no Q_OBJECT of its own, and null leaves other objects to the remaining factories.
  if (auto* item = dynamic_cast<DeskNavItem*>(object)) return new DeskNavItemAccessible(item);
  return nullptr;
}

void installDeskNavAccessible() {
  // Every layout calls this, but the static initialiser runs once per process, so the factory is
  // not registered again.
  static const bool installed = [] {
    QAccessible::installFactory(deskNavAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

// ---- the layout ----

SettingsDesktopLayout::SettingsDesktopLayout(QList<SettingsPane> panes, BodyBuilder body, SettingsPane selected,
                                             QWidget* parent)
    : QWidget(parent), _panes(std::move(panes)), _selected(selected) {
  setObjectName(QStringLiteral("settings_desktop"));
  // Every pane's controls follow the search and the entries in the Tab order, also once a section is drawn again.
  ui::markTabScope(this);
  installDeskNavAccessible();
  // A pane that is not offered falls back to the first one; with an empty list the value stays and
  // nothing is shown as selected.
  if (!_panes.contains(_selected) && !_panes.isEmpty()) _selected = _panes.first();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The column: search, entries, and the way back to the vault.
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("settings_desk_nav"));
  column->setFixedWidth(kColumnWidth);
  column->setAttribute(Qt::WA_StyledBackground);
  auto* columnLines = new QVBoxLayout(column);
  columnLines->setContentsMargins(12, 14, 12, 10);
  columnLines->setSpacing(10);
  _field = new QLineEdit(column);
  _field->setObjectName(QStringLiteral("settings_desk_search"));
  _field->setFixedHeight(32);
  _field->setClearButtonEnabled(true);
  _field->setInputMethodHints(Qt::ImhNoPredictiveText);
  // textEdited is not emitted by clear() or setText() calls in code, so showPane can empty the
  // field without coming back into _onSearchChanged.
  connect(_field, &QLineEdit::textEdited, this, &SettingsDesktopLayout::_onSearchChanged);
  connect(_field, &QLineEdit::returnPressed, this, &SettingsDesktopLayout::_onSearchSubmitted);
  columnLines->addWidget(_field);
  _navList = new QScrollArea(column);
  _navList->setObjectName(QStringLiteral("settings_desk_nav_list"));
  _navList->setWidgetResizable(true);
  _navList->setFrameShape(QFrame::NoFrame);
  _navList->setFocusPolicy(Qt::NoFocus);
  _navList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _navList->viewport()->setAutoFillBackground(false);
  auto* entries = new QWidget(_navList);
  entries->setAutoFillBackground(false);
  auto* entryLines = new QVBoxLayout(entries);
  entryLines->setContentsMargins(2, 2, 2, 2);
  entryLines->setSpacing(2);
  for (const SettingsPane pane : _panes) {
    auto* entry = new DeskNavItem(pane, this, entries);
    entry->setObjectName(QStringLiteral("settings_desk_nav_") + settingsPaneKey(pane));
    _entries.insert(pane, entry);
    entryLines->addWidget(entry);
  }
  entryLines->addStretch(1);
  _navList->setWidget(entries);
  columnLines->addWidget(_navList, 1);
  // Placed below the scrolling list and not in it, so it stays in view when the entries do not
  // fit.
  auto* backEntry = new DeskNavItem(std::nullopt, this, column);
  backEntry->setObjectName(QStringLiteral("settings_desk_back"));
  // It is never selected, so the constructor's click-only policy would keep it off the Tab path
  // for good.
  backEntry->setFocusPolicy(Qt::StrongFocus);
  backEntry->onBack = [this] {
    if (DeskShellScope* scope = DeskShellScope::maybeOf(this)) scope->closeSettings();
  };
  _back = backEntry;
  columnLines->addWidget(_back);
  row->addWidget(column);
  row->addWidget(new DeskVSep(this));

  // The page area: the page, or "No results" while nothing matches.
  _pageArea = new QStackedWidget(this);
  _pageArea->setObjectName(QStringLiteral("settings_desk_page_area"));
  _page = new QScrollArea(_pageArea);
  _page->setObjectName(QStringLiteral("settings_desk_page_scroll"));
  _page->setWidgetResizable(true);
  _page->setFrameShape(QFrame::NoFrame);
  // No Tab stop of its own, where it would show no focus: Tab into a control below the fold scrolls to it.
  _page->setFocusPolicy(Qt::NoFocus);
  _page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(_page);
  auto* holderLine = new QHBoxLayout(holder);
  holderLine->setContentsMargins(0, 0, 0, 0);
  _content = new QWidget(holder);
  _content->setObjectName(QStringLiteral("settings_desk_page"));
  _content->setMaximumWidth(kPageMaxWidth);
  holderLine->addWidget(_content, 1, Qt::AlignTop);
  holderLine->addStretch(0);
  auto* lines = new QVBoxLayout(_content);
  lines->setContentsMargins(32, kTopGap, 32, 48);
  lines->setSpacing(0);
  bool first = true;
  for (const SettingsPane pane : _panes) {
    // The gap and divider go between sections; the first one has only the page's top margin above
    // it.
    if (!first) {
      lines->addSpacing(14);
      auto* divider = settingsDivider(0, _content);
      lines->addWidget(divider);
      lines->addSpacing(30);
    }
    first = false;
    auto* section = new QWidget(_content);
    section->setObjectName(QStringLiteral("settings_desk_pane_") + settingsPaneKey(pane));
    auto* sectionLines = new QVBoxLayout(section);
    sectionLines->setContentsMargins(0, 0, 0, 0);
    sectionLines->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(section);
    title->setObjectName(QStringLiteral("settings_desk_title_") + settingsPaneKey(pane));
    title->setTextFormat(Qt::PlainText);
    ui::markHeading(title);
    texts->addWidget(title);
    auto* description = new QLabel(section);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    texts->addWidget(description);
    head->addLayout(texts, 1);
    if (pane == SettingsPane::backup) head->addWidget(new HelpButton(HelpTopic::backup, 20, section), 0, Qt::AlignTop);
    if (pane == SettingsPane::cloud) head->addWidget(new HelpButton(HelpTopic::cloudSync, 20, section), 0, Qt::AlignTop);
    sectionLines->addLayout(head);
    sectionLines->addSpacing(16);
    // The section is the body's parent. With no builder, or a null result, the pane consists of
    // its heading alone.
    if (QWidget* bodyWidget = body ? body(pane, section) : nullptr) sectionLines->addWidget(bodyWidget);
    _titles.insert(pane, title);
    _descriptions.insert(pane, description);
    _sections.insert(pane, section);
    lines->addWidget(section);
  }
  lines->addStretch(1);
  _page->setWidget(holder);
  _pageArea->addWidget(_page);
  _noResults = new QLabel(_pageArea);
  _noResults->setObjectName(QStringLiteral("settings_desk_no_results"));
  _noResults->setAlignment(Qt::AlignCenter);
  _noResults->setAutoFillBackground(true);
  _pageArea->addWidget(_noResults);
  row->addWidget(_pageArea, 1);

  // Runs once all widgets exist, as the order is taken from how they were built.
  ui::orderTabStopsAsBuilt(this);
  _page->viewport()->installEventFilter(this);
  QScrollBar* bar = _page->verticalScrollBar();
  // actionTriggered and sliderPressed come from the user's handling of the bar, not from setValue,
  // so the animated scroll does not cancel itself here. The wheel over the page is caught in
  // eventFilter.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { _onUserScroll(); });
  connect(bar, &QScrollBar::sliderPressed, this, [this] { _onUserScroll(); });
  // This one fires for scrolls by code as well; _spy tells them apart through _programmatic and
  // _spyHold.
  connect(bar, &QScrollBar::valueChanged, this, [this] { _spy(); });
  // Metrics change during layout: the spy reads positions once the frame is built.
  connect(bar, &QScrollBar::rangeChanged, this, [this] { QTimer::singleShot(0, this, [this] { _spy(); }); });

  // These three write to the entries, titles, descriptions and both pages, so they have to come
  // after everything above.
  _retranslate();
  _restyle();
  _syncColumn();
}

QList<SettingsPane> SettingsDesktopLayout::listedPanes() const {
  if (_search.trimmed().isEmpty()) return _panes;
  return deskMatchingPanes(catalogueOrEnglish(this), _panes, _search.trimmed());
}

// The pane highlighted in the column. While a search hides the selected pane this is the first
// match, and _selected itself stays as it was. No value means that nothing matches.
std::optional<SettingsPane> SettingsDesktopLayout::shownSelected() const {
  const QList<SettingsPane> listed = listedPanes();
  if (listed.contains(_selected)) return _selected;
  if (!listed.isEmpty()) return listed.first();
  return std::nullopt;
}

QWidget* SettingsDesktopLayout::section(SettingsPane pane) const { return _sections.value(pane, nullptr); }

// The result is in the page content's coordinates, which serve directly as scroll offsets. There
// is none while the content is hidden, for instance behind the sub-page, or not laid out; callers
// then skip or postpone scrolling.
std::optional<int> SettingsDesktopLayout::sectionTop(SettingsPane pane) const {
  QWidget* s = section(pane);
  if (!s || !_content->isVisible() || s->height() <= 0) return std::nullopt;
  return s->mapTo(_content, QPoint(0, 0)).y();
}

// Finds a row by its title, ignoring case and outer white space but comparing the whole text. The
// rectangle is in content coordinates, so scrolling does not make it stale.
std::optional<QRect> SettingsDesktopLayout::rowRect(SettingsPane pane, const QString& row) const {
  QWidget* s = section(pane);
  if (!s || !sectionTop(pane)) return std::nullopt;
  const QString wanted = row.trimmed().toLower();
  // Depth first in child order: the first shown text that equals the row title.
  std::function<QWidget*(QWidget*)> find = [&](QWidget* at) -> QWidget* {
    for (QObject* child : at->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      // Asks whether the widget would show within its section, so collapsed or hidden parts of a
      // pane are not hits.
      if (!w || !w->isVisibleTo(s)) continue;
      if (auto* label = qobject_cast<QLabel*>(w); label && label->text().trimmed().toLower() == wanted) return w;
      if (QWidget* inner = find(w)) return inner;
    }
    return nullptr;
  };
  QWidget* text = find(s);
  if (!text) return std::nullopt;
  QWidget* rowWidget = nullptr;
  // Climbs from the label to the nearest row and stops at the section. If there is none, the
  // label's own box, widened by 6 on each side, is used instead.
  for (QWidget* up = text->parentWidget(); up && up != s; up = up->parentWidget()) {
    if (qobject_cast<SettingsRow*>(up) || up->property("deskRow").toBool()) {
      rowWidget = up;
      break;
    }
  }
  QRect r = rowWidget ? QRect(rowWidget->mapTo(_content, QPoint(0, 0)), rowWidget->size())
                      : QRect(text->mapTo(_content, QPoint(0, 0)), text->size()).adjusted(-6, -6, 6, 6);
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return r;
}

void SettingsDesktopLayout::_select(SettingsPane pane) {
  // The early return means that the signal is emitted for real changes only, and also that
  // _syncColumn does not run for an unchanged pane.
  if (pane == _selected) return;
  _selected = pane;
  _syncColumn();
  emit selectedPaneChanged(pane);
}

// May be called at any time, as it only applies present state. An empty shown value equals no
// entry's pane, so all highlights go and the no-results label comes forward.
void SettingsDesktopLayout::_syncColumn() {
  const QList<SettingsPane> listed = listedPanes();
  const std::optional<SettingsPane> shown = shownSelected();
  for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
    it.value()->setVisible(listed.contains(it.key()));
    it.value()->setSelected(shown == it.key());
    // The one entry on the Tab path follows the search field, whichever entry held that place before.
    if (shown == it.key()) QWidget::setTabOrder(_field, it.value());
  }
  QWidget* page = _page;
  // The sub-page is in front only while backup is the pane shown; for any other pane it stays
  // alive behind the page.
  if (_subOnTop && _subLayer && shown == SettingsPane::backup) page = _subLayer;
  _pageArea->setCurrentWidget(shown ? page : _noResults);
  _back->setVisible(DeskShellScope::maybeOf(this) != nullptr);
}

void SettingsDesktopLayout::_retranslate() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  _field->setPlaceholderText(l10n.settingsSearchHint());
  // Grows the field where the placeholder's script needs a taller line: with a font height of 16
  // and a line height of 22 it becomes 38, while equal heights leave it at 32.
  _field->setFixedHeight(std::max(32, 32 - _field->fontMetrics().height() + ui::lineHeightOf(_field->placeholderText(), _field->font())));
  _field->setAccessibleName(l10n.settingsSearchHint());
  ui::nameClearButton(_field, l10n.fieldUiClearValue());
  _noResults->setText(l10n.deskNoResults());
  for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
    it.value()->setContent(deskPaneIcon(it.key()), deskPaneTitle(l10n, it.key()));
  }
  // The chevron points back; the icon set turns it round for right-to-left text.
  static_cast<DeskNavItem*>(_back)->setContent(QStringLiteral("chevron_left"), l10n.deskBackToVault());
  for (const SettingsPane pane : _panes) {
    _titles.value(pane)->setText(deskPaneTitle(l10n, pane));
    _descriptions.value(pane)->setText(deskPaneDescription(l10n, pane));
  }
}

void SettingsDesktopLayout::_restyle() {
  const DeskPalette pal = DeskPalette::of(this);
  const QString muted = hex(pal.textMuted());
  // The entries' scroll area shows the column's fill through it.
  findChild<QWidget*>(QStringLiteral("settings_desk_nav"))
      ->setStyleSheet(QStringLiteral("#settings_desk_nav { background: %1; }"
                                     " #settings_desk_nav_list, #settings_desk_nav_list > QWidget,"
                                     " #settings_desk_nav_list > QWidget > QWidget { background: transparent; }")
                          .arg(hex(pal.sidebarFill())));
  _field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                       " border-radius: 8px; padding: 0 6px 0 2px; font-size: 13px; }"
                                       " QLineEdit:focus { border: 1.5px solid %4; }")
                            .arg(hex(pal.surface()), hex(pal.text()), hex(pal.line()), hex(pal.accent())));
  // The icon's action is created on the first call; later theme changes only replace its picture,
  // so icons do not pile up in the field.
  if (!_searchIcon) {
    _searchIcon = _field->addAction(QIcon(), QLineEdit::LeadingPosition);
    ui::hideFieldIcon(_field, _searchIcon);
  }
  _searchIcon->setIcon(deskGlyph(QStringLiteral("search"), 15, pal.textMuted()));
  QFont titleFont = DeskText::base(20, 700);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  for (const SettingsPane pane : _panes) {
    QLabel* title = _titles.value(pane);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(hex(pal.text())));
    QLabel* description = _descriptions.value(pane);
    description->setFont(DeskText::base(13));
    description->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
  }
  _noResults->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; font-size: 13px; }")
                                .arg(muted, hex(palette().color(QPalette::Window))));
}

void SettingsDesktopLayout::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) _retranslate();
  if (event->type() == QEvent::PaletteChange) _restyle();
  // Called last, but early enough: the pane bodies have not rebuilt yet, so the old section
  // heights can still be measured.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) _holdPlaceWhileRebuilding();
}

// Keeps the reader's place while the bodies change height. It stores how far the page is scrolled
// into the selected section: at offset 500 with the section at 420 that is 80, and if the section
// then starts at 460 the page goes to 540.
void SettingsDesktopLayout::_holdPlaceWhileRebuilding() {
  // Language and palette may change together; the place measured first is the one to keep.
  if (_placeHeld) return;
  const std::optional<int> top = sectionTop(_selected);
  if (!top) return;
  const int into = _page->verticalScrollBar()->value() - *top;
  _placeHeld = true;
  // The pane bodies rebuild on the next turn of the event loop; the place comes back on the turn after, with the
  // spy silent meanwhile so that the passing heights do not move the selection.
  _programmatic = true;
  const int generation = ++_generation;
  QTimer::singleShot(0, this, [this, into, generation] {
    QTimer::singleShot(0, this, [this, into, generation] {
      _placeHeld = false;
      // A scroll or a user's move has taken over since. It manages _programmatic itself, so
      // nothing is touched here.
      if (generation != _generation) return;
      // Delivers the pending layout requests now, so that sectionTop below reads the new heights
      // and not the old ones.
      for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      _programmatic = false;
      if (const std::optional<int> now = sectionTop(_selected)) {
        _page->verticalScrollBar()->setValue(*now + into);
        _spyHold = _page->verticalScrollBar()->value();
      }
    });
  });
}

// ---- search ----

void SettingsDesktopLayout::_onSearchChanged(const QString& text) {
  _search = text;
  // Must precede the sectionTop checks below: if backup no longer matches while its sub-page was
  // in front, this brings the page back, and only a visible page has section positions.
  _syncColumn();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  QList<SettingsPane> laidOut;
  for (const SettingsPane pane : listedPanes()) {
    if (sectionTop(pane)) laidOut << pane;
  }
  // Typing never moves away from a pane that still matches.
  if (laidOut.isEmpty() || laidOut.contains(_selected)) return;
  // The page comes to the front; an open sub-page stays behind it until its pane is chosen again.
  _subOnTop = false;
  // Uses scrollToPane and not showPane, which would run onLeavingSubPane while the user is just
  // typing.
  scrollToPane(laidOut.first(), true);
}

void SettingsDesktopLayout::_onSearchSubmitted() {
  const QList<SettingsPane> listed = listedPanes();
  if (listed.isEmpty()) return;
  // Enter goes to the first pane listed, even if the selected one matches too.
  const SettingsPane pane = listed.first();
  showPane(pane, true, false, deskMatchedRow(catalogueOrEnglish(this), pane, _search.trimmed()));
}

// ---- the column ----

void SettingsDesktopLayout::_pickEntry(SettingsPane pane, bool byKeyboard) {
  // The row is worked out from _search before showPane runs, because showPane clears the search.
  showPane(pane, true, false, deskMatchedRow(catalogueOrEnglish(this), pane, _search.trimmed()));
  if (byKeyboard) focusSection(pane);
}

void SettingsDesktopLayout::_navMove(SettingsPane from, int key) {
  const QList<SettingsPane> listed = listedPanes();
  // With fewer than two entries listed there is nowhere to move.
  if (listed.size() < 2) return;
  const int at = int(listed.indexOf(from));
  int target = at;
  if (key == Qt::Key_Home) {
    target = 0;
  } else if (key == Qt::Key_End) {
    target = int(listed.size()) - 1;
  } else {
    // Up and Down stop at the ends and do not wrap: Up on entry 0 gives 0 again, and the check
    // below then does nothing.
    target = std::clamp(at + (key == Qt::Key_Down ? 1 : -1), 0, int(listed.size()) - 1);
  }
  if (target == at) return;
  const SettingsPane pane = listed.at(target);
  DeskNavItem* entry = _entries.value(pane);
  entry->setFocus(Qt::OtherFocusReason);
  _navList->ensureWidgetVisible(entry, 0, 0);
  // The search is kept, or the filtered list would change under the arrow keys after one step.
  showPane(pane, true, true);
}

void SettingsDesktopLayout::_navTab(bool forward) {
  if (!forward) {
    _field->setFocus(Qt::BacktabFocusReason);
    return;
  }
  // Falls back to the ordinary Tab order when the section has no control to focus or the sub-page
  // covers it.
  if (!focusSection(_selected)) focusNextChild();
}

// Focuses the control that sits highest in the section and returns false if it moved nothing.
// Heights are compared and not child order, as a control built later may be placed further up.
bool SettingsDesktopLayout::focusSection(SettingsPane pane) {
  QWidget* s = section(pane);
  // Behind the sub-page the controls are out of sight and must not get the focus.
  if (!s || _subOnTop) return false;
  QWidget* best = nullptr;
  int bestTop = 0;
  for (QWidget* w : s->findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(s) || !w->isEnabled()) continue;
    const int top = w->mapTo(s, QPoint(0, 0)).y();
    // Among controls at almost the same height the first in traversal order wins.
    if (!best || top < bestTop) {
      best = w;
      bestTop = top;
    }
  }
  if (!best) return false;
  best->setFocus(Qt::TabFocusReason);
  return true;
}

// ---- scrolling ----

void SettingsDesktopLayout::showPane(SettingsPane pane, bool animate, bool keepSearch, std::optional<QString> row) {
  if (!_panes.contains(pane)) return;
  // Runs before any state changes, and for every pane but backup whether or not a sub-page is
  // open, so the callback has to cope with there being none.
  if (pane != SettingsPane::backup && onLeavingSubPane) onLeavingSubPane();
  // Choosing backup again brings an open sub-page back to the front.
  _subOnTop = _sub && pane == SettingsPane::backup;
  _select(pane);
  if (!keepSearch && !_search.isEmpty()) {
    // _search has to be emptied by hand, since clearing the field from code does not emit
    // textEdited.
    _search.clear();
    _field->clear();
  }
  // Needed although _select may have synced already: it returns early for an unchanged pane, and
  // the search was cleared after it.
  _syncColumn();
  if (_subOnTop) {
    // With the page hidden no position is found, so this settles the selection and clears an old
    // flash without moving the page.
    scrollToPane(pane, false);
    return;
  }
  scrollToPane(pane, animate, std::move(row));
}

ui::Navigator* SettingsDesktopLayout::openSub() {
  // At most one sub-page exists; a new one replaces the layer left from before.
  if (_subLayer) _subLayer->deleteLater();
  auto* layer = new QWidget(_pageArea);
  layer->setObjectName(QStringLiteral("settings_desk_sub_importWizard"));
  auto* lines = new QVBoxLayout(layer);
  lines->setContentsMargins(0, 0, 0, 0);
  auto* navigator = new ui::Navigator(layer);
  navigator->setObjectName(QStringLiteral("settings_desk_importWizard"));
  navigator->setArrowFocusStopsAtEdges(true);
  // The first route shows nothing; the wizard goes on top of it.
  navigator->push(new QWidget);
  lines->addWidget(navigator);
  _pageArea->addWidget(layer);
  _subLayer = layer;
  _sub = navigator;
  _subOnTop = true;
  _syncColumn();
  return navigator;
}

void SettingsDesktopLayout::closeSub(const ui::Navigator* which) {
  // Compares identity, so a late close from an earlier opening cannot shut the sub-page that
  // replaced it.
  if (!_sub || _sub != which) return;
  QWidget* layer = _subLayer;
  // The fields are cleared before _syncColumn so that it picks the page. The layer is deleted
  // later and not at once, as the call may come from code running inside it.
  _sub = nullptr;
  _subLayer = nullptr;
  _subOnTop = false;
  _syncColumn();
  if (layer) {
    layer->hide();
    layer->deleteLater();
  }
}

void SettingsDesktopLayout::scrollToPane(SettingsPane pane, bool animate, std::optional<QString> row) {
  // Every new scroll takes a number. Steps still pending under an older one compare it with
  // _generation and give up, so the latest request wins.
  const int generation = ++_generation;
  _spyHold.reset();
  // Silences the spy, which would otherwise select each pane passed on the way. _arrive,
  // _onUserScroll or a failed _runScroll turns it on again.
  _programmatic = true;
  if (_scrolling) _scrolling->stop();
  _select(pane);
  _clearFlash();
  if (_page->verticalScrollBar() && sectionTop(pane)) {
    _runScroll(generation, pane, animate, std::move(row));
    return;
  }
  // Not laid out yet: one frame later, or not at all.
  QPointer<SettingsDesktopLayout> self(this);
  QTimer::singleShot(0, this, [self, generation, pane, animate, row] {
    if (self) self->_runScroll(generation, pane, animate, row);
  });
}

void SettingsDesktopLayout::_runScroll(int generation, SettingsPane pane, bool animate, std::optional<QString> row) {
  if (generation != _generation) return;
  const std::optional<int> top = sectionTop(pane);
  if (!top) {
    // The section still has no place, so the scroll is dropped; the spy must be released or it
    // would stay silent.
    _programmatic = false;
    return;
  }
  QScrollBar* bar = _page->verticalScrollBar();
  const int viewport = _page->viewport()->height();
  double target = *top - kTopGap;
  if (row) {
    // A row is followed only if it would end in the lowest fifth of the view or below. With a
    // viewport of 600 and a target of 1000 the limit is 1480: a row from 1500 to 1551 moves the
    // target to 1500 - 200 = 1300, a third of the way down.
    if (const std::optional<QRect> r = rowRect(pane, *row); r && r->bottom() > target + 0.8 * viewport) {
      target = r->top() - viewport / 3.0;
    }
  }
  // A short last section cannot reach the top of the view, so the target is held to the bar's
  // range.
  const int to = std::clamp(int(std::lround(target)), bar->minimum(), bar->maximum());
  // With reduced motion, or less than a pixel to go, the page jumps and _arrive is called
  // directly; otherwise the animation's end calls it.
  if (animate && !ui::reduceMotion() && std::abs(to - bar->value()) >= 1) {
    auto* run = new QVariantAnimation(this);
    _scrolling = run;
    run->setStartValue(bar->value());
    run->setEndValue(to);
    run->setDuration(kScrollMs);
    run->setEasingCurve(QEasingCurve::OutCubic);
    connect(run, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    connect(run, &QVariantAnimation::finished, this, [this, generation, pane, row] { _arrive(generation, pane, row); });
    run->start(QAbstractAnimation::DeleteWhenStopped);
    return;
  }
  bar->setValue(to);
  _arrive(generation, pane, std::move(row));
}

void SettingsDesktopLayout::_arrive(int generation, SettingsPane pane, std::optional<QString> row) {
  if (generation != _generation) return;
  _programmatic = false;
  // Remembers where the scroll ended. The spy leaves the selection alone at this offset, even if
  // its own rule would name another pane, as it can for a section too near the end to reach the
  // top.
  _spyHold = _page->verticalScrollBar()->value();
  if (!row) return;
  const std::optional<QRect> r = rowRect(pane, *row);
  if (!r) return;
  _clearFlash();
  // A child of the content, so it moves with the page. After its run it is invisible but stays
  // until _clearFlash removes it.
  auto* flash = new DeskFlash(++_flashCounter, _content);
  flash->setGeometry(*r);
  flash->raise();
  flash->show();
  flash->start();
  _flash = flash;
}

void SettingsDesktopLayout::_clearFlash() {
  if (_flash) _flash->deleteLater();
  _flash = nullptr;
}

bool SettingsDesktopLayout::eventFilter(QObject* watched, QEvent* event) {
  // Only takes notice of the wheel; the event passes on and scrolls the page as usual.
  if (watched == _page->viewport() && event->type() == QEvent::Wheel) _onUserScroll();
  return QWidget::eventFilter(watched, event);
}

void SettingsDesktopLayout::_onUserScroll() {
  // The user wins over a scroll in progress; the spy follows the user.
  ++_generation;
  // The generation is raised before this, so even an _arrive that still comes in is ignored.
  if (_scrolling) _scrolling->stop();
  _programmatic = false;
  _spyHold.reset();
}

void SettingsDesktopLayout::_spy() {
  // No tracking while code scrolls or while the sub-page or the no-results label is in front, as
  // the page's offset then says nothing about what the user looks at.
  if (!isVisible() || _programmatic || _pageArea->currentWidget() != _page) return;
  const int offset = _page->verticalScrollBar()->value();
  if (_spyHold) {
    // Still at the place where the last scroll by code ended; the first real move ends the hold.
    if (std::abs(offset - *_spyHold) < 1) return;
    _spyHold.reset();
  }
  if (const std::optional<SettingsPane> pane = _paneInView(); pane && *pane != _selected) _select(*pane);
}

std::optional<SettingsPane> SettingsDesktopLayout::_paneInView() const {
  const QScrollBar* bar = _page->verticalScrollBar();
  const int viewport = _page->viewport()->height();
  if (viewport <= 0) return std::nullopt;
  const int offset = bar->value();
  // The line a section's top must have passed to count as in view, a quarter of the viewport down
  // but at most 160, plus the top gap. For a viewport of 600 it is offset + 174, for 800 it is
  // offset + 184.
  const double probe = offset + kTopGap + std::min(viewport / 4.0, 160.0);
  // At the bottom the last section wins, since a short one may never climb to the probe. A maximum
  // of 0 means that everything fits, which does not count as the end.
  const bool atEnd = bar->maximum() > 0 && offset >= bar->maximum() - 1;
  std::optional<SettingsPane> candidate;
  for (const SettingsPane pane : _panes) {
    const std::optional<int> top = sectionTop(pane);
    if (!top) continue;
    // The sections are visited from top to bottom, so the last one above the probe remains. The
    // first one laid out is taken in any case, so there is a result even if none has reached the
    // probe.
    if (!candidate || atEnd || *top <= probe) candidate = pane;
  }
  return candidate;
}

}  // namespace kv
