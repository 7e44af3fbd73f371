/*
 * Builds the toolbar row once, then redraws its state whenever the shell passes new values. The
 * constructor creates the controls and wires their clicks to callbacks the shell may assign later.
 * It ends with a default setInput, which supplies tooltips, colours, shortcut caps and the real
 * layout switch. State flows in through setInput and setChrome, and user actions flow out only
 * through the callbacks, so a click changes no button by itself. The two gaps around the mode
 * switch take the window-drag role from setChrome. The search box has no paint class of its own:
 * the toolbar draws it from an event filter.
 */
#include "app/features/desktop_shell/desk_toolbar.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/tab_order.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// Fills only the icon of the spec, so a button has no tooltip until setInput replaces the whole
// spec. The key becomes the object name.
DeskButton* toolButton(const char* key, const char* icon, QWidget* parent) {
  auto* b = new DeskButton({QString::fromLatin1(icon), {}, {}}, parent);
  b->setObjectName(QString::fromLatin1(key));
  return b;
}

}  // namespace

DeskToolbarGap::DeskToolbarGap(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_toolbar_gap"));
  // Expanding with a minimum of 0 lets a gap soak up spare width and shrink to nothing in a narrow
  // window.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setMinimumWidth(0);
}

// Copies the callbacks, so `chrome` need only live for this call. Null, or a chrome whose toolbar
// is not the title bar, clears both and turns the gap back into plain space. A press in progress
// is forgotten, so it cannot start a drag under the new settings.
void DeskToolbarGap::setChrome(const DeskChrome* chrome) {
  dragArea_ = chrome && chrome->toolbarIsTitleBar;
  startDrag_ = dragArea_ ? chrome->startDrag : std::function<void()>();
  doubleClick_ = dragArea_ ? chrome->titlebarDoubleClick : std::function<void()>();
  setObjectName(dragArea_ ? QStringLiteral("desk_toolbar_drag") : QStringLiteral("desk_toolbar_gap"));
  pressAt_.reset();
}

void DeskToolbarGap::mousePressEvent(QMouseEvent* event) {
  // Outside the drag role the base handler gets the event and ignores it, which lets it travel on
  // to the parent widget.
  if (!dragArea_ || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Only the position is kept here. The drag waits for enough movement, so a simple click does not
  // move the window.
  pressAt_ = event->position().toPoint();
  event->accept();
}

void DeskToolbarGap::mouseMoveEvent(QMouseEvent* event) {
  if (!dragArea_ || !pressAt_ || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // Horizontal and vertical travel are added: with a start distance of 10, a move of 6 across and
  // 4 down starts the drag, while 6 and 3 does not.
  if ((event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // One drag per press: the window system moves the window from here.
  pressAt_.reset();
  if (startDrag_) startDrag_();
  event->accept();
}

void DeskToolbarGap::mouseReleaseEvent(QMouseEvent* event) {
  pressAt_.reset();
  QWidget::mouseReleaseEvent(event);
}

void DeskToolbarGap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!dragArea_ || event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  // Qt delivers the second press as a double click instead of a press. With no position stored,
  // moving while the button is still down starts no drag.
  pressAt_.reset();
  if (doubleClick_) doubleClick_();
  event->accept();
}

DeskToolbar::DeskToolbar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_toolbar"));
  setFixedHeight(50);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the controls off the last pixel row, where paintEvent draws the
  // separator line.
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  sidebar_ = toolButton("desk_sidebar_toggle", "menu", this);
  // The callback is tested at the click, not here, so it can be assigned after construction and an
  // unset one does nothing. The other buttons follow the same pattern.
  connect(sidebar_, &QAbstractButton::clicked, this, [this] {
    if (onToggleSidebar) onToggleSidebar();
  });
  row->addWidget(sidebar_);
  row->addSpacing(8);

  searchBox_ = new QWidget(this);
  searchBox_->setObjectName(QStringLiteral("desk_search_box"));
  searchBox_->setFixedHeight(30);
  searchBox_->setMinimumWidth(120);
  searchBox_->setMaximumWidth(360);
  auto* srow = new QHBoxLayout(searchBox_);
  srow->setContentsMargins(10, 0, 8, 0);
  srow->setSpacing(7);
  auto* glyph = new QLabel(searchBox_);
  glyph->setObjectName(QStringLiteral("desk_search_glyph"));
  glyph->setFixedSize(15, 15);
  srow->addWidget(glyph);
  search_ = new QLineEdit(searchBox_);
  search_->setObjectName(QStringLiteral("desk_search_field"));
  search_->setFrame(false);
  search_->setFont(DeskText::base(13));
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  search_->installEventFilter(this);
  // textEdited fires for the user's typing but not for setText, so text the shell puts in the
  // field does not come back as a search.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onSearchChanged) onSearchChanged(text);
  });
  srow->addWidget(search_, 1);
  searchKbd_ = new DeskKbd(deskShortcutLabel(QStringLiteral("F")), false, searchBox_);
  srow->addWidget(searchKbd_);
  // Installed once search_ exists, because the paint branch of eventFilter reads its focus.
  searchBox_->installEventFilter(this);
  // A stretch of 3 against 1 for each gap gives the box most of the spare width until it reaches
  // its 360-px maximum; the gaps take the rest.
  row->addWidget(searchBox_, 3);

  layout_ = new DeskSegmented({}, false, this);
  layout_->hide();
  layoutGap_ = new QWidget(this);
  layoutGap_->setFixedWidth(8);
  layoutGap_->hide();
  row->addWidget(layoutGap_);
  row->addWidget(layout_);
  gapBefore_ = new DeskToolbarGap(this);
  row->addWidget(gapBefore_, 1);
  {
    const AppLocalizations& t = catalogueOrEnglish(this);
    // The values 0 and 1 stand for vault and security. The callback below and the setValue call in
    // setInput must keep the same mapping.
    mode_ = new DeskSegmented({{0, QStringLiteral("DeskMode.vault"), QStringLiteral("grid_view"), t.vault()},
                               {1, QStringLiteral("DeskMode.security"), QStringLiteral("shield"),
                                t.deskGroupSecurity()}},
                              false, this);
  }
  mode_->setObjectName(QStringLiteral("desk_mode_switch"));
  mode_->onChanged = [this](const QVariant& value) {
    if (onModeChanged) onModeChanged(value.toInt() == 1 ? DeskMode::security : DeskMode::vault);
  };
  row->addWidget(mode_);
  gapAfter_ = new DeskToolbarGap(this);
  row->addWidget(gapAfter_, 1);
  palette_ = toolButton("desk_palette_button", "keyboard", this);
  quick_ = toolButton("desk_quick_button", "bolt", this);
  sep_ = new DeskVSep(this);
  generator_ = toolButton("desk_generator_button", "auto_fix_high", this);
  settings_ = toolButton("desk_settings_button", "settings", this);
  lock_ = toolButton("desk_lock_button", "lock", this);
  newItem_ = toolButton("desk_new_item", "add", this);
  row->addWidget(palette_);
  row->addWidget(quick_);
  row->addWidget(sep_);
  row->addWidget(generator_);
  row->addWidget(settings_);
  row->addWidget(lock_);
  row->addSpacing(4);
  row->addWidget(newItem_);
  connect(palette_, &QAbstractButton::clicked, this, [this] {
    if (onPalette) onPalette();
  });
  connect(quick_, &QAbstractButton::clicked, this, [this] {
    if (onQuickAccess) onQuickAccess();
  });
  connect(lock_, &QAbstractButton::clicked, this, [this] {
    if (onLock) onLock();
  });
  connect(newItem_, &QAbstractButton::clicked, this, [this] {
    if (onNewItem) onNewItem();
  });
  connect(generator_, &QAbstractButton::clicked, this, [this] {
    if (onGenerator) onGenerator();
  });
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    if (onSettings) onSettings();
  });
  // Must stay last: setInput uses nearly every widget made above without a null check.
  setInput({});
}

// The gaps copy what they need from the pointer. The inset widens the left margin even when the
// toolbar is not the title bar: an inset of 70 gives 82, and no chrome gives 12 again.
void DeskToolbar::setChrome(std::optional<DeskChrome> chrome) {
  chrome_ = std::move(chrome);
  const DeskChrome* c = chrome_ ? &*chrome_ : nullptr;
  gapBefore_->setChrome(c);
  gapAfter_->setChrome(c);
  if (auto* row = layout()) row->setContentsMargins(12 + (c ? c->leadingInset : 0), 0, 12, 1);
}

// Every call reads the words and the palette afresh, so passing the same input again is enough
// after a change of language or theme. It may replace layout_, so a pointer to the old switch or
// its segments must not be kept across a call.
void DeskToolbar::setInput(const DeskToolbarInput& input) {
  input_ = input;
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  DeskButton::Spec side{QStringLiteral("menu"), {},
                        deskTooltipWithShortcut(t.deskToggleSidebar(), deskShortcutLabel(QStringLiteral("D"), true))};
  // The button is highlighted while the sidebar is hidden, not while it shows.
  side.selected = !input.sidebarVisible;
  sidebar_->setSpec(side);
  generator_->setSpec({QStringLiteral("auto_fix_high"), {}, t.generatePassword()});
  DeskButton::Spec gear{QStringLiteral("settings"), {}, t.settings()};
  gear.selected = input.settingsOpen;
  settings_->setSpec(gear);
  // It switches to the settings page and back: a reader hears whether that page is on.
  ui::setAccessiblePressed(settings_, input.settingsOpen);
  DeskButton::Spec palette{QStringLiteral("keyboard"), {},
                           deskTooltipWithShortcut(t.deskCommandPalette(), deskShortcutLabel(QStringLiteral("K")))};
  // The compact form drops the key cap, but the tooltip still names the shortcut.
  if (!input.compact) palette.kbd = deskShortcutLabel(QStringLiteral("K"));
  palette_->setSpec(palette);
  quick_->setSpec({QStringLiteral("bolt"), {},
                   input.quickAccessLabel.isEmpty() ? t.deskQuickAccess()
                                                    : deskTooltipWithShortcut(t.deskQuickAccess(), input.quickAccessLabel)});
  lock_->setSpec({QStringLiteral("lock"), {},
                  deskTooltipWithShortcut(t.deskLockVault(), deskShortcutLabel(QStringLiteral("L"), true))});
  DeskButton::Spec add{QStringLiteral("add"), input.compact ? QString() : t.deskNewItem(),
                       deskTooltipWithShortcut(t.deskNewItem(), deskShortcutLabel(QStringLiteral("N")))};
  add.primary = true;
  add.enabled = input.newItemEnabled;
  newItem_->setSpec(add);
  search_->setPlaceholderText(t.searchVault());
  search_->setAccessibleName(t.searchVault());
  QPalette sp = search_->palette();
  sp.setColor(QPalette::Text, pal.text());
  sp.setColor(QPalette::PlaceholderText, pal.textMuted());
  sp.setColor(QPalette::Base, Qt::transparent);
  search_->setPalette(sp);
  // The field holds the placeholder's whole line in the face that draws it, Urdu's taller Nastaliq too.
  const int line = ui::lineHeightOf(t.searchVault(), search_->font());
  // A line of 17 gives a pad of 6 and a box of max(30, 29) = 30. A line of 36 would give -3, so
  // the pad is held at 1 and the box grows to 38.
  const int pad = std::max(1, (30 - line) / 2);
  searchBox_->setFixedHeight(std::max(30, line + 2 * pad));
  search_->setFixedHeight(searchBox_->height());
  // Set only when it changes: a style sheet set again polishes the field again.
  const QString sheet = QStringLiteral("QLineEdit { background: transparent; border: none; padding: %1px 0px; }").arg(pad);
  if (search_->styleSheet() != sheet) search_->setStyleSheet(sheet);
  if (auto* glyph = searchBox_->findChild<QLabel*>(QStringLiteral("desk_search_glyph"))) {
    glyph->setPixmap(deskGlyph(QStringLiteral("search"), 15, pal.textMuted()).pixmap(15, 15));
  }
  searchKbd_->setLabel(deskShortcutLabel(QStringLiteral("F")));
  searchKbd_->setVisible(!input.compact);
  _refreshLayoutSwitch(input);
  mode_->setIconOnly(input.compact);
  mode_->setLabels({t.vault(), t.deskGroupSecurity()});
  mode_->setValue(input.mode == DeskMode::security ? 1 : 0);
  // The bar and the search box are painted by hand in palette colours, so each is asked to
  // repaint.
  update();
  searchBox_->update();
}

void DeskToolbar::_refreshLayoutSwitch(const DeskToolbarInput& input) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  // The form joins both words and the compact flag, the things a built switch depends on. The
  // selected layout is not part of it, so picking a segment does not replace the switch during its
  // own click, and an unchanged form keeps the widget and any keyboard focus in it.
  const QString form = t.deskLayoutList() + QLatin1Char('|') + t.deskLayoutTable() +
                       (input.compact ? QStringLiteral("|c") : QStringLiteral("|f"));
  if (form != layoutSwitchForm_) {
    layoutSwitchForm_ = form;
    // Glyphs only in the compact form: the full form shows the two words.
    const QString listGlyph = input.compact ? QStringLiteral("view_list") : QString();
    const QString tableGlyph = input.compact ? QStringLiteral("table_rows") : QString();
    auto* next = new DeskSegmented({{false, QStringLiteral("false"), listGlyph, t.deskLayoutList()},
                                    {true, QStringLiteral("true"), tableGlyph, t.deskLayoutTable()}},
                                   input.compact, this);
    next->setObjectName(QStringLiteral("desk_layout_switch"));
    next->onChanged = [this](const QVariant& value) {
      if (onLayoutChanged) onLayoutChanged(value.toBool());
    };
    // replaceWidget hands back the old layout item, which the caller owns, and leaves the old
    // widget alive, so both are deleted here.
    delete layout()->replaceWidget(layout_, next);
    delete layout_;
    layout_ = next;
  }
  // Applied after a possible replacement so that a new switch gets its value and visibility too.
  // The 8-px gap hides with it, leaving no stray space.
  layout_->setValue(input.tableLayout);
  layout_->setVisible(input.layoutOffered);
  layoutGap_->setVisible(input.layoutOffered);
}

// The order is written out by hand, so a control added to the row must be added here as well. Ask
// again after setInput, as the layout segments in an earlier list may have been deleted.
QList<QWidget*> DeskToolbar::tabStops() const {
  QList<QWidget*> row{sidebar_, search_};
  // The layout switch is made again when its form changes: its segments stand where the row places it.
  for (const QWidget* segmented : {static_cast<const QWidget*>(layout_), static_cast<const QWidget*>(mode_)}) {
    row += segmented->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  }
  row << palette_ << quick_ << generator_ << settings_ << lock_ << newItem_;
  QList<QWidget*> stops;
  for (QWidget* w : row) {
    if (ui::isTabStop(w)) stops.append(w);
  }
  return stops;
}

// The focus ring belongs to the box while the focus belongs to the field inside it, so a focus
// change in the field repaints the box. The frame is drawn before the box handles its own paint
// event, and the base call returns false, so no event is swallowed.
bool DeskToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    searchBox_->update();
  } else if (watched == searchBox_ && event->type() == QEvent::Paint) {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(searchBox_);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-px outline on whole pixels, keeping its straight edges
    // sharp and inside the box.
    path.addRoundedRect(QRectF(searchBox_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, pal.hoverFill());
    p.setPen(QPen(search_->hasFocus() ? pal.accent() : pal.line(), 1));
    p.drawPath(path);
  }
  return QWidget::eventFilter(watched, event);
}

void DeskToolbar::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), pal.frameFill());
  // Drawn after the fill, which would otherwise cover it; at the fixed height of 50 this is row
  // 49.
  p.fillRect(QRect(0, height() - 1, width(), 1), pal.line());
}

}  // namespace kv
