/*
 * Builds the sheet that searches, sorts and narrows the vault list by tag. Tiles hold no state
 * that a tap changes: a tap on a sort order or tag sets a shared notifier, whose listener calls
 * rebuild(), and new tiles show the result. The search field stands outside the body that
 * rebuild() empties, so typing keeps its focus and cursor. Its text goes out through the host's
 * callbacks and comes back through facets(), which works out the tag counts. The health and select
 * rows close the sheet first and then run their callback.
 */
#include "app/features/vault/vault_filter_sheet.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/color_mix.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/tags/tag_widgets.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/vault/vault_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_case.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/reduce_motion.h"

namespace kv {
namespace {

constexpr double kIconTile = 30;
constexpr double kRowHeight = 48;

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  QLabel* label = sheetSectionHeader(text, parent);
  label->setContentsMargins(4, 14, 4, 6);
  return label;
}

// The square search mark before the field; highlighted (0 to 1) while there is a search text.
class SearchMark final : public QWidget {
 public:
  explicit SearchMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(kIconTile), static_cast<int>(kIconTile));
  }
  void setHighlight(double t) {
    _t = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Tile and glyph are mixed by the same _t, so they change together: at 0 a secondary-coloured
    // glyph on the plain fill, at 1 a white one on the accent.
    painter.setBrush(mixColors(kv.fill(), kv.accent(), _t));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    paintGlyph(painter, KvGlyph::search, QRectF(rect()).adjusted(7, 7, -7, -7),
               mixColors(kv.textSecondary(), QColor(Qt::white), _t));
  }

 private:
  double _t = 0;
};

// The frame around the search field: the input box whose border takes the accent as the highlight rises; a
// focused field shows the theme's focus border.
class SearchFrame final : public QWidget {
 public:
  explicit SearchFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vault_filter_search_frame"));
  }
  void setHighlight(double t) {
    _t = t;
    update();
  }
  // Repaints on focus changes of the field inside.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A focus change repaints the field but not its parent, so without this the frame would keep
    // its old border. The event is only watched: the base call lets it go on to the field.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    return QWidget::eventFilter(watched, event);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const bool dark = KvThemeBuildContext::isDarkMode(this);
    const KvSemanticColors kv(dark);
    const auto& input = (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).input;
    // focusWidget() names the child that last took focus in this frame even when focus is now
    // elsewhere, so hasFocus() must be asked as well.
    const bool focused = focusWidget() && focusWidget()->hasFocus();
    // Focus overrides the highlight. Otherwise the width moves with _t: between borders of 1 and
    // 2, a _t of 0.5 gives 1.5.
    const double width = focused ? input.focusedBorder.width
                                 : input.enabledBorder.width +
                                       (input.focusedBorder.width - input.enabledBorder.width) * _t;
    const QColor border = focused ? input.focusedBorder.color : mixColors(input.enabledBorder.color, kv.accent(), _t);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, width));
    painter.setBrush(input.fill);
    // A pen is centred on its path, so the rectangle is drawn in by half the width, 1 for a border
    // of 2; otherwise the outer half would be cut off at the widget's edge.
    const double inset = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), input.radius, input.radius);
  }

 private:
  double _t = 0;
};

// What both rows of the sheet set up: a checkable button that reports its selection but keeps the state it was
// built with (the sheet builds it again), filling its row.
void setUpRow(QAbstractButton* row, const QString& label, bool selected, std::function<void()> onTap) {
  // The row paints its own label; the button's text only must not turn a "&" into an Alt shortcut.
  row->setText(AppTheme::buttonText(label));
  // Assistive tools get the label as it is, without the change made for the button text.
  row->setAccessibleName(label);
  row->setCheckable(true);
  row->setChecked(selected);
  // The enabled state is read once, here, so a row that is to be disabled must be disabled before
  // this call, as TagFilterTile does.
  row->setCursor(row->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt has already flipped the checked state when clicked arrives. It is put back first, because a
  // tap that changes nothing, such as one on the current sort order, may bring no rebuild to
  // correct it. onTap comes last since it can lead to rebuild(), which replaces this row.
  QObject::connect(row, &QAbstractButton::clicked, row, [row, selected, onTap = std::move(onTap)] {
    row->setChecked(selected);
    if (onTap) onTap();
  });
}

// Paints the pressed shade, the square at the start filled with tileFill, and the label up to endWidth from the
// end; gives the square.
QRectF paintRowStart(QPainter& painter, const QAbstractButton& row, const QColor& tileFill, const QString& label,
                     bool selected, const QColor& textColor, double endWidth) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(&row);
  // Painted first, so that the square and the label lie on top of the shade. Keyboard focus shows
  // the same shade as a press.
  if (row.isDown() || row.hasFocus()) painter.fillRect(row.rect(), kv.fill());
  // In a row 48 high the square spans 4 to 34 across and 9 to 39 down.
  const QRectF tile(4, row.height() / 2.0 - kIconTile / 2, kIconTile, kIconTile);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tileFill);
  painter.drawRoundedRect(tile, 8, 8);
  const QFont font = KvTypography::body(std::nullopt).withWeight(selected ? 600 : 400).toFont();
  painter.setFont(font);
  painter.setPen(textColor);
  // For a row 240 wide with an endWidth of 24, the label starts at 46 and is 240 - 34 - 12 - 24 -
  // 8 = 162 wide. It ends at 208, short of whatever the caller draws at the end.
  const QRectF textBox(tile.right() + 12, 0, row.width() - tile.right() - 12 - endWidth - 8, row.height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(label, Qt::ElideRight, textBox.width()));
  return tile;
}

}  // namespace

VaultFilterTile::VaultFilterTile(KvGlyph icon, bool selected, QString label, std::function<void()> onTap,
                                 const QString& identifier, bool chevron, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _selected(selected), _label(std::move(label)), _chevron(chevron) {
  if (!identifier.isEmpty()) setObjectName(identifier);
  // Uses _label, since the parameter label was moved from in the initializer list.
  setUpRow(this, _label, selected, std::move(onTap));
}

// The Fixed vertical policy from setUpRow makes this height binding, while the width is only a
// preference and the row stretches with the sheet.
QSize VaultFilterTile::sizeHint() const { return {240, static_cast<int>(kRowHeight)}; }

void VaultFilterTile::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Kept free even when neither check nor chevron is drawn, so the label has the same room in
  // every state of the tile.
  const double endWidth = 24;
  const double mid = height() / 2.0;
  const QRectF tile = paintRowStart(painter, *this, _selected ? kv.accent() : kv.fill(), _label, _selected,
                                    kv.textPrimary(), endWidth);
  paintGlyph(painter, _icon, tile.adjusted(7, 7, -7, -7), _selected ? QColor(Qt::white) : kv.accent());
  const QRectF end(width() - endWidth - 4, mid - endWidth / 2, endWidth, endWidth);
  // The check and the chevron share one place, and the check wins.
  if (_selected) {
    paintGlyph(painter, KvGlyph::check, end.adjusted(3, 3, -3, -3), kv.accent());
  } else if (_chevron) {
    paintForwardChevron(painter, end, kv.textSecondary());
  }
}

TagFilterTile::TagFilterTile(QString label, Argb color, bool selected, bool enabled, int count,
                             std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _label(std::move(label)), _color(color), _selected(selected), _count(count) {
  // Comes before setUpRow, which picks the cursor by the enabled state.
  setEnabled(enabled);
  setUpRow(this, _label, selected, std::move(onTap));
  const AppLocalizations& l10n = catalogueOrEnglish(parent);
  // A disabled tile paints no count, so the description and the tool tip say why it cannot be
  // used.
  setAccessibleDescription(enabled ? l10n.tagFilterCount(count) : l10n.tagFilterUnavailable());
  setToolTip(enabled ? QString() : l10n.tagFilterUnavailable());
}

QSize TagFilterTile::sizeHint() const { return {240, static_cast<int>(kRowHeight)}; }

void TagFilterTile::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double mid = height() / 2.0;
  // The tag's colour is laid over the surface to give an opaque tint. That same tint goes to
  // ringFor below, as the ground on which the dot is drawn.
  const Argb tint = kvOpaqueOver(kvWithOpacity(_color, _selected ? 30 : 14), kv.surface().rgba());
  QString end;
  // Stays empty for a disabled tile, whose countWidth is then 0, which leaves the label more room.
  if (isEnabled()) end = QString::number(_count);
  const QFont countFont = KvTypography::bodySmall().toFont();
  const double countWidth = QFontMetricsF(countFont).horizontalAdvance(end);
  const double checkWidth = _selected ? 22 : 0;
  // A count 14 wide on a selected tile gives 14 + 22 + 8 = 44. In a row of 240 the label then ends
  // at 188, the count starts at 196 and the check mark takes 216 to 234.
  const double endWidth = countWidth + checkWidth + 8;
  const QRectF tile = paintRowStart(painter, *this, QColor::fromRgba(tint), _label, _selected,
                                    isEnabled() ? kv.textPrimary() : kv.textTertiary(), endWidth);
  painter.setPen(Qt::NoPen);
  const double dot = 10;
  painter.setBrush(QColor::fromRgba(_color));
  painter.drawEllipse(tile.center(), dot / 2, dot / 2);
  if (const std::optional<Argb> ring = TagDot::ringFor(this, _color, tint)) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(*ring), TagDot::kRingWidth));
    // The radius is reduced by half the ring's width, so the ring's outer edge falls on the dot's
    // edge. A ring 1 wide around the dot of 10 gets a radius of 4.5 and covers 4 to 5.
    painter.drawEllipse(tile.center(), (dot - TagDot::kRingWidth) / 2, (dot - TagDot::kRingWidth) / 2);
  }
  // No check mark is lost here for tiles made by rebuild(), because TagFacets::isEnabled holds for
  // every selected tag.
  if (!isEnabled()) return;
  painter.setFont(countFont);
  painter.setPen(kv.textSecondary());
  painter.drawText(QRectF(width() - endWidth, 0, countWidth + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, end);
  if (_selected) {
    paintGlyph(painter, KvGlyph::check, QRectF(width() - checkWidth - 2, mid - 9, 18, 18), kv.accent());
  }
}

// The list may be null: the sheet then offers search, health and sorting, but no select row and no
// tag rows.
VaultFilterSheet::VaultFilterSheet(VaultFilterSheetHost host, QWidget* parent)
    : QWidget(parent), _host(std::move(host)), _list(_host.list) {
  setObjectName(QStringLiteral("vault_filter_sheet"));
  // A caller may leave these three empty and gets the shared ones of the root scope. They must be
  // filled before the listeners below and rebuild(), which use them without a test.
  if (!_host.tagFilter) _host.tagFilter = rootScope().readShared(vaultTagFilterProvider);
  if (!_host.sort) _host.sort = rootScope().readShared(vaultSortProvider);
  if (!_host.tagDefinitions) _host.tagDefinitions = rootScope().readShared(vaultTagDefinitionsProvider);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 4, 16, 0);
  outer->setSpacing(0);
  auto* header = new QHBoxLayout;
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("vault_filter_title"));
  auto* ok = new QPushButton(this);
  ok->setObjectName(QStringLiteral("vault_filter_ok"));
  AppTheme::setButtonKind(ok, KvButtonKind::text);
  connect(ok, &QPushButton::clicked, this, [this] { ui::ModalRoute::closeRouteOf(this); });
  _ok = ok;
  header->addWidget(_title, 1);
  header->addWidget(ok);
  outer->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _searchHeader = sectionHeader(QString(), content);
  column->addWidget(_searchHeader);
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(10);
  auto* mark = new SearchMark(content);
  mark->setObjectName(QStringLiteral("vault_filter_search_icon"));
  _searchIcon = mark;
  auto* frame = new SearchFrame(content);
  _searchFrame = frame;
  auto* frameRow = new QHBoxLayout(frame);
  frameRow->setContentsMargins(2, 2, 2, 2);
  _search = new QLineEdit(frame);
  _search->setObjectName(QStringLiteral("vault_filter_search"));
  // The frame around it draws the box and its highlight.
  const auto& input = AppTheme::lightTheme().input;
  _search->setStyleSheet(
      QStringLiteral("QLineEdit, QLineEdit:focus { border: none; background: transparent; padding: %1px %2px; }")
          .arg(input.paddingV - 6)
          .arg(input.paddingH - 6));
  _search->installEventFilter(frame);
  frameRow->addWidget(_search);
  // Set before textChanged is connected: the handler uses _body's layout and _highlight, which do
  // not exist yet, and would report the host's own text back to it.
  _search->setText(_host.searchQuery ? _host.searchQuery() : QString());
  _search->setCursorPosition(static_cast<int>(_search->text().size()));
  auto* clear = new QToolButton(content);
  clear->setObjectName(QStringLiteral("vault_filter_search_clear"));
  clear->setText(QStringLiteral("✕"));
  clear->setAutoRaise(true);
  _clear = clear;
  // Clearing the field raises textChanged, so the handler below also reports the empty text, hides
  // this button and renews the counts.
  connect(clear, &QToolButton::clicked, this, [this] { _search->clear(); });
  // Typing and the clear button alike set the list's search text at once.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // A text the host already holds needs no work. Without a searchQuery callback this test never
    // applies, and facets() reads the field itself.
    if (_host.searchQuery && _host.searchQuery() == text) return;
    if (_host.setSearchQuery) _host.setSearchQuery(text);
    updateSearchParts();
    rebuild();
  });
  connect(_search, &QLineEdit::returnPressed, this, [this] { ui::ModalRoute::closeRouteOf(this); });
  searchRow->addWidget(mark);
  searchRow->addWidget(frame, 1);
  searchRow->addWidget(clear);
  column->addLayout(searchRow);
  _body = new QWidget(content);
  _body->setObjectName(QStringLiteral("vault_filter_body"));
  _bodyLayout = new QVBoxLayout(_body);
  _bodyLayout->setContentsMargins(0, 0, 0, 0);
  _bodyLayout->setSpacing(0);
  column->addWidget(_body);
  column->addSpacing(24);
  // The content is stretched to fill a tall viewport; this takes up the spare height so that the
  // rows stay at the top.
  column->addStretch();
  // content was made without a parent, and the scroll area takes ownership of it here.
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // These listeners close the circle from a tap back to the tiles; without them a tap would change
  // the filter or the order and leave the old selection on show. They also bring in changes made
  // elsewhere while the sheet is open.
  _host.tagFilter->listen(this, [this] { rebuild(); });
  _host.sort->listen(this, [this] { rebuild(); });
  _host.tagDefinitions->listen(this, [this] { rebuild(); });
  if (_list) connect(_list.data(), &VaultListState::changed, this, [this] { rebuild(); });
  _highlight = new QVariantAnimation(this);
  _highlight->setDuration(kSearchHighlightMs);
  _highlight->setEasingCurve(QEasingCurve::Linear);
  connect(_highlight, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    setSearchHighlight(value.toDouble());
  });
  // Called by hand because the first text was set before its handler was connected. _highlight
  // must exist by now, since updateSearchParts asks for its state.
  updateSearchParts();
  rebuild();
}

VaultFilterSheet::~VaultFilterSheet() = default;

TagFacets VaultFilterSheet::facets() const {
  const QStringList selectedList = _host.tagFilter->state();
  const QSet<QString> selected(selectedList.cbegin(), selectedList.cend());
  // With nothing to count, the selected tags are still passed on, so they remain enabled.
  if (!_list) return TagFacets::compute({}, {}, selected);
  const QString query = _host.searchQuery ? _host.searchQuery() : _search->text();
  QStringList ids;
  const QList<VaultItem>& items = _list->items();
  // Rows are positions in items(), so both must come from the same state of the list. The search
  // narrows before the tags do: if 4 of 10 items match the query and 3 of those carry a tag, that
  // tag counts 3 while no tag is selected.
  for (const qsizetype row : _list->searchedRows(query)) ids.append(items.at(row).id);
  return TagFacets::compute(ids, _list->index().itemTagKeys, selected);
}

void VaultFilterSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts and label styles are set once per rebuild(), so a new language or theme shows only
  // after another one.
  if (event->type() == QEvent::LanguageChange || isThemeChange(event->type())) rebuild();
}

void VaultFilterSheet::updateSearchParts() {
  // Blank text counts as no search, in line with the list's own match: two spaces leave the mark
  // plain and the clear button hidden.
  const bool active = !_search->text().trimmed().isEmpty();
  _searchIcon->setProperty("active", active);
  _clear->setVisible(active);
  const double target = active ? 1.0 : 0.0;
  // Returns when the highlight is at the target or already on its way there. On the second letter
  // typed, a run towards 1 has 1 as its end value and goes on; without this test each key would
  // start it afresh.
  if (_highlight->state() == QAbstractAnimation::Running ? _highlight->endValue().toDouble() == target
                                                         : _searchHighlightValue == target) {
    return;
  }
  _highlight->stop();
  // The sheet opens with its highlight already in place.
  if (ui::reduceMotion() || !isVisible()) {
    setSearchHighlight(target);
    return;
  }
  // Starts from the value now shown, so clearing the field at 0.4 fades from 0.4 to 0 without a
  // jump to 1.
  _highlight->setStartValue(_searchHighlightValue);
  _highlight->setEndValue(target);
  _highlight->start();
}

void VaultFilterSheet::setSearchHighlight(double t) {
  _searchHighlightValue = t;
  // The members are held as plain widgets because both classes are local to this source. The casts
  // hold as long as the constructor is the one to fill them, with a SearchMark and a SearchFrame.
  static_cast<SearchMark*>(_searchIcon)->setHighlight(t);
  static_cast<SearchFrame*>(_searchFrame)->setHighlight(t);
}

void VaultFilterSheet::closeThen(std::function<void()> then) {
  // Closing comes first, so that the callback's own screen or mode does not open under the sheet.
  // After it only the parameter is used and no member, whatever becomes of the sheet.
  ui::ModalRoute::closeRouteOf(this);
  if (then) then();
}

void VaultFilterSheet::rebuild() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  _title->setText(l10n.uiFilterAndSort());
  styleLabel(_title, KvTypography::headline(), kv.textPrimary());
  _ok->setText(l10n.ok());
  _searchHeader->setText(upperCaseFor(l10n.searchFieldLabel(), l10n.localeName));
  _search->setPlaceholderText(l10n.searchVault());
  _search->setAccessibleName(l10n.searchVault());
  _clear->setToolTip(l10n.fieldUiClearValue());
  _clear->setAccessibleName(l10n.fieldUiClearValue());

  // Everything below is added to an emptied layout; without this each rebuild would append a
  // second set of rows.
  clearSheetLayout(_bodyLayout);

  auto add = [this](QWidget* widget) { _bodyLayout->addWidget(widget); };
  add(sectionHeader(l10n.vaultHealthTooltip(), _body));
  auto openHealth = _host.openHealth;
  add(new VaultFilterTile(KvGlyph::shield, false, l10n.vaultHealthTitle(),
                          [this, openHealth] { closeThen(openHealth); }, QStringLiteral("vault_filter_health"),
                          true, _body));
  const bool selecting = _host.selecting && _host.selecting();
  // The row is left out while a selection is already running and when there is nothing to select.
  if (!selecting && _list && !_list->items().isEmpty()) {
    auto startSelection = _host.startSelection;
    add(new VaultFilterTile(KvGlyph::check, false, l10n.vaultSelect(),
                            [this, startSelection] { closeThen(startSelection); },
                            QStringLiteral("vault_filter_select"), false, _body));
  }

  add(sectionHeader(l10n.sortBy(), _body));
  const QString sortKey = _host.sort->state();
  // The tiles' callbacks hold the notifier itself and not the sheet. Setting it reaches rebuild()
  // through the listener from the constructor.
  std::shared_ptr<VaultSortNotifier> sort = _host.sort;
  add(new VaultFilterTile(KvGlyph::check, sortKey == VaultSortNotifier::kTitleAsc, l10n.titleAsc(),
                          [sort] { sort->set(VaultSortNotifier::kTitleAsc); },
                          QStringLiteral("vault_filter_sort_title_asc"), false, _body));
  add(new VaultFilterTile(KvGlyph::check, sortKey == VaultSortNotifier::kTitleDesc, l10n.titleDesc(),
                          [sort] { sort->set(VaultSortNotifier::kTitleDesc); },
                          QStringLiteral("vault_filter_sort_title_desc"), false, _body));

  add(sectionHeader(l10n.tag(), _body));
  std::shared_ptr<VaultTagFilterNotifier> filter = _host.tagFilter;
  const QStringList selected = filter->state();
  // Marked as chosen exactly when no tag is selected; a tap empties the tag filter.
  add(new VaultFilterTile(KvGlyph::check, selected.isEmpty(), l10n.allItems(), [filter] { filter->set({}); },
                          QStringLiteral("vault_filter_all_items"), false, _body));
  if (_list) {
    // Definitions that are not there yet count as an empty list. The listener on them rebuilds the
    // rows when they arrive.
    const QList<VaultTagDefinition>* definitions = _host.tagDefinitions->state().valueOrNull();
    const VaultTagCatalog& catalog = _list->tagCatalog(definitions ? *definitions : QList<VaultTagDefinition>());
    // Worked out once before the loop, because each call runs the search and passes over the items
    // found.
    const TagFacets current = facets();
    const CatalogueLookup lookup = catalogueLookupOf(l10n);
    for (const VaultTagEntry& entry : catalog.entries()) {
      const QString key = entry.key;
      // If 5 items carry the selected tag a and 2 of them also carry b, a shows 5 and b shows 2. A
      // tag c that none of the 5 carries is disabled, as adding it would empty the list.
      auto* tile = new TagFilterTile(VaultTagNames::displayName(entry.name, lookup), entry.color,
                                     selected.contains(key), current.isEnabled(key), current.countFor(key),
                                     [filter, key] { filter->toggle(key); }, _body);
      // Named by key and not by the shown name, which depends on the language.
      tile->setObjectName(QStringLiteral("vault_filter_tag_") + key);
      add(tile);
    }
  }
}

QCoro::Task<> showVaultFilterSheet(QWidget* context, VaultFilterSheetHost host) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* sheet = new VaultFilterSheet(std::move(host));
  ui::SheetOptions options;
  options.style.background = kv.surface();
  options.style.topRadius = 14;
  options.style.handleColor = kv.separatorOpaque();
  options.showGrabHandle = true;
  options.maxHeightFactor = 0.94;
  options.maxWidth = 650;
  // There is no result to hand back: each choice reached the notifiers or the host's callbacks
  // while the sheet was open.
  co_await ui::SheetHost::showForResult(context, sheet, options);
}

}  // namespace kv
