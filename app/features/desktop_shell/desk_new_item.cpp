/*
 * Builds the grids of tiles from which the type or template of a new item is picked. The search
 * text runs through two matching functions, and _rebuild turns their results into tiles, placed in
 * at most two grids and recorded in grids_ from top to bottom. A tile knows nothing of the picker:
 * it reports a pick or an arrow key through callbacks. A pick hands a seed to the owner's
 * onPicked_, and an arrow goes to _moveFocus, which relies on grids_ matching what is on screen.
 */
#include "app/features/desktop_shell/desk_new_item.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_case.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// Template ids, in the order their tiles appear while the search is blank. An id without a loaded
// template is skipped.
const QStringList kPopular = {"google", "github", "netflix", "spotify", "amazon", "slack",
                              "apple",  "microsoft", "facebook", "instagram", "linkedin", "paypal"};

// A tile: hover and keyboard focus highlight it; a click or Space/Return picks it; an arrow key asks the picker
// to move the focus on.
class Tile final : public QWidget {
 public:
  // Either callback may be empty; the handlers test them before calling.
  Tile(std::function<void()> onTap, std::function<bool(QWidget*, int)> onArrow, QWidget* parent = nullptr)
      : QWidget(parent), onTap_(std::move(onTap)), onArrow_(std::move(onArrow)) {
    // A button to a screen reader, named by its type.
    ui::setAccessibleRole(this, QAccessible::Button);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  // paintEvent asks hasFocus() itself, so a focus change needs only a repaint.
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  // The base class would ignore the press and pass it to the parent; accepting it makes the
  // matching release arrive here.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  // The pick happens on release and only inside the tile, so dragging off before letting go
  // cancels it.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onTap_) {
      onTap_();
      return;
    }
    const bool arrow = e->key() == Qt::Key_Left || e->key() == Qt::Key_Right || e->key() == Qt::Key_Up ||
                       e->key() == Qt::Key_Down;
    // An arrow that is not taken, and every other key, goes to the base class, which ignores it so
    // that it travels up to the parent widgets.
    if (arrow && e->modifiers() == Qt::NoModifier && onArrow_ && onArrow_(this, e->key())) return;
    QWidget::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    const bool lit = hovered_ || hasFocus();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = pal.accent();
    border.setAlphaF(0.6);
    p.setPen(QPen(lit ? border : pal.line(), 1));
    p.setBrush(lit ? pal.hoverFill() : pal.surface());
    // The half-pixel inset puts the 1-pixel pen on pixel centres; on the bare rectangle half of
    // the line would fall outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  std::function<void()> onTap_;
  std::function<bool(QWidget*, int)> onArrow_;
  bool hovered_ = false;
};

// Columns = floor((W + 10) / (m + 10)), 1 to 8, tiles 10 apart.
class TileGrid final : public QWidget {
 public:
  // The tiles come without a parent; adding them to the layout makes them children of this grid.
  // One column serves until the first resize gives a real width.
  TileGrid(int minTile, QList<QWidget*> tiles, QWidget* parent = nullptr)
      : QWidget(parent), minTile_(minTile), tiles_(std::move(tiles)) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(10);
    _arrange(1);
  }
  // Never below 1, because _moveFocus divides by it.
  int columns() const { return std::max(columns_, 1); }
  const QList<QWidget*>& tiles() const { return tiles_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // n tiles need n * m + (n - 1) * 10 pixels, hence the 10 added on both sides. With m = 190 a
    // width of 800 gives 810 / 200 = 4 columns; a width of 150 gives 0, raised to 1.
    const int columns = std::clamp((width() + 10) / (minTile_ + 10), 1, 8);
    // Most resizes keep the column count, and then the layout only stretches the tiles where they
    // are.
    if (columns != columns_) _arrange(columns);
  }

 private:
  void _arrange(int columns) {
    columns_ = columns;
    // removeWidget takes a tile out of the layout but neither deletes nor reparents it, so the
    // same tiles can be placed again. With 4 columns tile 6 lands in row 1, column 2.
    for (QWidget* t : tiles_) grid_->removeWidget(t);
    for (int i = 0; i < tiles_.size(); ++i) grid_->addWidget(tiles_[i], i / columns, i % columns);
    // The layout remembers the stretch of a column that has become empty. All eight possible
    // columns are set, or going from 4 to 3 would leave column 3 taking a share of the width.
    for (int c = 0; c < 8; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
  }
  int minTile_;
  int columns_ = 0;
  QList<QWidget*> tiles_;
  QGridLayout* grid_;
};

}  // namespace

// Three presets have a fixed hint; the others list the labels of their first three fields, or
// fewer if they have fewer. The search matches against this text too, so changing a hint changes
// what a query finds.
QString deskTypeHint(const CategoryPreset& preset, const AppLocalizations& t) {
  const QString separator = listSeparatorFor(t.localeName);
  if (preset.id == u"credential") {
    return QStringList{t.usernameEmail(), t.passwordLabel(), t.totpVerificationCode()}.join(separator);
  }
  if (preset.id == u"creditCard") return QStringList{t.cardNumber(), t.cardExpiryLabel(), QStringLiteral("CVV")}.join(separator);
  if (preset.id == u"identity") {
    return QStringList{t.fullNameLabel(), t.identityPassportNo(), t.dateOfBirth()}.join(separator);
  }
  const CatalogueLookup lookup = catalogueLookupOf(t);
  QStringList labels;
  for (const CustomFieldTemplate& f : preset.fields) {
    if (labels.size() == 3) break;
    labels.append(lookupFieldLabel(lookup, f.label));
  }
  return labels.join(separator);
}

// A blank query keeps every preset. Because the hint counts as well, "cvv" finds the creditCard
// preset even where its title does not hold those letters.
QList<CategoryPreset> deskMatchingTypes(const QString& query, const AppLocalizations& t) {
  const QString q = query.trimmed().toLower();
  const CatalogueLookup lookup = catalogueLookupOf(t);
  QList<CategoryPreset> out;
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    if (q.isEmpty() || lookupCategoryPresetTitle(lookup, preset.titleKey).toLower().contains(q) ||
        deskTypeHint(preset, t).toLower().contains(q)) {
      out.append(preset);
    }
  }
  return out;
}

QList<PasswordTemplate> deskMatchingTemplates(const QString& query, const QList<PasswordTemplate>& all) {
  const QString q = query.trimmed().toLower();
  QList<PasswordTemplate> out;
  if (q.isEmpty()) {
    // Walking kPopular rather than the loaded list keeps the order fixed. With nothing loaded the
    // result is empty, and the picker then shows no template section.
    for (const QString& id : kPopular) {
      const auto it = std::find_if(all.begin(), all.end(), [&](const PasswordTemplate& t) { return t.id == id; });
      if (it != all.end()) out.append(*it);
    }
    return out;
  }
  for (const PasswordTemplate& templ : all) {
    bool match = templ.name.toLower().contains(q);
    for (const QString& url : templ.urls) match = match || url.toLower().contains(q);
    if (!match) continue;
    out.append(templ);
    // The cap cuts in list order, without ranking: a match after the 24th is left out however
    // close it is.
    if (out.size() == 24) break;
  }
  return out;
}

// The colours are read once, while the row is built. A `current` other than 1 or 2 highlights
// neither step.
QWidget* deskNewSteps(int current, QWidget* parent) {
  const AppLocalizations& t = catalogueOrEnglish(parent);
  const DeskPalette pal = DeskPalette::of(parent);
  auto* steps = new QWidget(parent);
  steps->setObjectName(QStringLiteral("desk_new_steps"));
  auto* row = new QHBoxLayout(steps);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Each call appends to the row, so the order of the calls is the order on screen.
  const auto step = [&](const QString& text, bool on) {
    QLabel* l = deskPlainLabel(text, DeskText::base(12, on ? 600 : 400), steps);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, on ? pal.accentText() : pal.textMuted());
    l->setPalette(p);
    row->addWidget(l);
  };
  step(t.deskNewStepType(), current == 1);
  row->addWidget(deskPlainLabel(QStringLiteral("›"), DeskText::base(12), steps));
  step(t.deskNewStepDetails(), current == 2);
  row->addStretch(1);
  return steps;
}

// The search field, the scroll area and the results layout must exist before the first _rebuild,
// which reads the query and fills the layout.
DeskNewItemPicker::DeskNewItemPicker(std::function<void(DeskNewSeed)> onPicked, std::function<void()> onCancel,
                                     QWidget* parent)
    : QWidget(parent), onPicked_(std::move(onPicked)), onCancel_(std::move(onCancel)) {
  setObjectName(QStringLiteral("desk_new_picker"));
  const AppLocalizations& t = catalogueOrEnglish(parent);
  // An empty list here, whether nothing is loaded or the list has no entries, starts the deferred
  // load at the end of the constructor.
  templates_ = TemplateRepository::loadedTemplates().value_or(QList<PasswordTemplate>());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 12);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  QLabel* title = deskPlainLabel(t.deskNewItem(), DeskText::base(20, 650), this);
  ui::markHeading(title);
  titles->addWidget(title);
  titles->addWidget(deskNewSteps(1, this));
  header->addLayout(titles, 1);
  auto* cancel = new DeskButton({.label = t.cancel(), .tooltip = t.cancel(), .outlined = true,
                                 .kbd = QStringLiteral("Esc"), .height = 30});
  cancel->setObjectName(QStringLiteral("desk_new_cancel"));
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  header->addWidget(cancel, 0, Qt::AlignTop);
  column->addLayout(header);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("desk_new_search"));
  search_->setPlaceholderText(t.deskNewSearchHint());
  search_->setAccessibleName(t.deskNewSearchHint());
  ui::hideFieldIcon(search_, search_->addAction(deskGlyph(QStringLiteral("search"), 16, DeskPalette::of(parent).textMuted()),
                                                QLineEdit::LeadingPosition));
  search_->setClearButtonEnabled(true);
  ui::nameClearButton(search_, t.fieldUiClearValue());
  ui::holdWholeLine(search_);
  connect(search_, &QLineEdit::textChanged, this, [this] { _rebuild(); });
  column->addWidget(search_);
  scroll_ = new QScrollArea(this);
  // Tab goes from the search to the tiles, never to the frame around them, which shows no focus.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent, since setWidget hands it to the scroll area. It follows the width of
  // the viewport, and from that width the grids work out their columns.
  results_ = new QWidget;
  resultsLayout_ = new QVBoxLayout(results_);
  resultsLayout_->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(results_);
  column->addWidget(scroll_, 1);
  _rebuild();
  // The types are already on screen at this point. Loading waits for the next turn of the event
  // loop, so it does not hold up the construction of the picker.
  if (templates_.isEmpty()) {
    QPointer<DeskNewItemPicker> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      try {
        TemplateRepository().ensureLoaded();
      } catch (...) {
        // A failed load leaves the picker usable with the type tiles it already shows.
        return;
      }
      self->templates_ = TemplateRepository::loadedTemplates().value_or(QList<PasswordTemplate>());
      // Uses whatever the search field holds by now, so text typed before the load finished is
      // respected.
      self->_rebuild();
    });
  }
}

void DeskNewItemPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the first frame: the pane shows a new picker only once the event loop runs again, so a focus asked for
  // when the picker is made finds it hidden.
  if (focusAsked_) return;
  // Set before the timer runs, so the focus is requested once per picker; showing it again later
  // does not pull the focus back to the search field.
  focusAsked_ = true;
  QTimer::singleShot(0, this, [self = QPointer<DeskNewItemPicker>(this)] {
    if (self && self->search_->isVisible()) self->search_->setFocus(Qt::OtherFocusReason);
  });
}

// The line edit ignores Down, so the key arrives here. Keys that other children leave unhandled
// arrive too, hence the check that the search field has the focus.
void DeskNewItemPicker::keyPressEvent(QKeyEvent* event) {
  // Down from the search field: the first tile.
  if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && search_->hasFocus() &&
      _moveFocus(search_, Qt::Key_Down)) {
    return;
  }
  QWidget::keyPressEvent(event);
}

// `from` is the search field or a tile. Left and Right step through the tiles in reading order,
// across rows and from one grid to the next; Up and Down jump by the column count of the grid.
bool DeskNewItemPicker::_moveFocus(QWidget* from, int key) {
  QList<const TileGrid*> grids;
  for (const QPointer<QWidget>& g : grids_) {
    // Only _rebuild fills grids_, and only with TileGrid objects, which the cast relies on.
    // TileGrid has no Q_OBJECT, so qobject_cast is not an option.
    if (g) grids.append(static_cast<const TileGrid*>(g.data()));
  }
  if (grids.isEmpty()) return false;
  if (from == search_) {
    if (key != Qt::Key_Down) return false;
    QWidget* first = grids.first()->tiles().value(0);
    if (!first) return false;
    first->setFocus(Qt::TabFocusReason);
    scroll_->ensureWidgetVisible(first);
    return true;
  }
  // In a right-to-left layout the grid is mirrored and the next tile lies to the left, so the two
  // keys swap before the index arithmetic.
  if (layoutDirection() == Qt::RightToLeft && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    key = key == Qt::Key_Left ? Qt::Key_Right : Qt::Key_Left;
  }
  for (qsizetype g = 0; g < grids.size(); ++g) {
    const QList<QWidget*>& tiles = grids[g]->tiles();
    const qsizetype i = tiles.indexOf(from);
    if (i < 0) continue;
    const qsizetype columns = grids[g]->columns();
    const qsizetype size = tiles.size();
    // Ten tiles in 4 columns fill rows 0 to 2. Tile 8 is in row 8 / 4 = 2, the same as tile 9, so
    // it counts as last row; tile 7 is in row 1 and does not.
    const bool lastRow = i / columns == (size - 1) / columns;
    QWidget* to = nullptr;
    switch (key) {
      case Qt::Key_Left:
        // first() and last() need a tile to return; _rebuild makes no grid from an empty list.
        to = i > 0 ? tiles[i - 1] : g > 0 ? grids[g - 1]->tiles().last() : nullptr;
        break;
      case Qt::Key_Right:
        to = i + 1 < size ? tiles[i + 1] : g + 1 < grids.size() ? grids[g + 1]->tiles().first() : nullptr;
        break;
      case Qt::Key_Up:
        // From the top row Up goes to the last tile of the grid above, or back to the search field
        // from the first grid.
        to = i >= columns ? tiles[i - columns] : g > 0 ? grids[g - 1]->tiles().last() : search_;
        break;
      case Qt::Key_Down:
        // The last row may be shorter. With ten tiles in 4 columns, Down from tile 7 aims at 11
        // and is held to 9, the last tile; from tile 8 it goes on to the next grid.
        to = !lastRow ? tiles[std::min(i + columns, size - 1)] : g + 1 < grids.size() ? grids[g + 1]->tiles().first()
                                                                                      : nullptr;
        break;
      default:
        return false;
    }
    // At the ends the focus stays where it is.
    if (to) {
      to->setFocus(Qt::TabFocusReason);
      // The search field lies outside the scroll area, so only a tile needs scrolling into view.
      if (to != search_) scroll_->ensureWidgetVisible(to);
    }
    // True even when there is nowhere to go: the tile then consumes the key, and the scroll area
    // does not scroll by it.
    return true;
  }
  return false;
}

// Throws away all results and builds them anew from the current query and templates_. It runs on
// every change of the search text and after a late load.
void DeskNewItemPicker::_rebuild() {
  while (QLayoutItem* old = resultsLayout_->takeAt(0)) {
    // takeAt hands over the layout item but not its widget, so both are disposed of here. Spacing
    // and stretch items have no widget. The old widgets live on until the event loop runs.
    if (QWidget* w = old->widget()) w->deleteLater();
    delete old;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  const QString query = search_->text();
  const CatalogueLookup lookup = catalogueLookupOf(t);
  // The old grids still exist for a moment, so their pointers are not null yet; clearing the list
  // keeps _moveFocus away from them.
  grids_.clear();
  const auto onArrow = [this](QWidget* from, int key) { return _moveFocus(from, key); };
  QList<QWidget*> typeTiles;
  for (const CategoryPreset& preset : deskMatchingTypes(query, t)) {
    const QString titleText = lookupCategoryPresetTitle(lookup, preset.titleKey);
    const QString hint = deskTypeHint(preset, t);
    // The id is captured by value, because the list behind `preset` is gone once the loop ends.
    auto* tile = new Tile([this, id = preset.id] {
      DeskNewSeed seed;
      seed.categoryType = id;
      if (onPicked_) onPicked_(seed);
    }, onArrow);
    tile->setObjectName(QStringLiteral("desk_new_type_") + preset.id);
    tile->setAccessibleName(titleText);
    tile->setAccessibleDescription(hint);
    tile->setMinimumHeight(60);
    // The columns share the width alike: a long type name ("Водительское удостоверение") wraps inside its tile
    // instead of widening its column and pushing the last one under the scroll bar.
    QSizePolicy share(QSizePolicy::Ignored, QSizePolicy::Preferred);
    share.setHeightForWidth(true);
    tile->setSizePolicy(share);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 8, 10, 8);
    auto* square = new QLabel(tile);
    square->setFixedSize(30, 30);
    square->setAlignment(Qt::AlignCenter);
    const QColor colour = QColor::fromRgba(pal.isDark ? preset.color.dark : preset.color.light);
    square->setStyleSheet(QStringLiteral("background:%1;border-radius:8px;").arg(colour.name()));
    square->setPixmap(itemGlyphIcon(preset.icon, 16, Qt::white).pixmap(16, 16));
    row->addWidget(square, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* titleLabel = deskPlainLabel(titleText, DeskText::base(13, 600), tile);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    QLabel* hintLabel = deskMutedLabel(hint, tile, 11);
    hintLabel->setWordWrap(true);
    texts->addWidget(hintLabel);
    row->addLayout(texts, 1);
    typeTiles << tile;
  }
  // No matches means no section and no entry in grids_, which keeps every recorded grid non-empty.
  if (!typeTiles.isEmpty()) {
    auto* grid = new TileGrid(190, typeTiles);
    grids_.append(grid);
    resultsLayout_->addWidget(new DeskSection(t.deskTypes(), grid));
  }
  QList<QWidget*> brandTiles;
  for (const PasswordTemplate& templ : deskMatchingTemplates(query, templates_)) {
    // The tile keeps its own copy of the template, so replacing templates_ does not affect a pick.
    auto* tile = new Tile([this, templ] {
      DeskNewSeed seed;
      seed.categoryType = QStringLiteral("credential");
      seed.template_ = templ;
      if (onPicked_) onPicked_(seed);
    }, onArrow);
    tile->setObjectName(QStringLiteral("desk_new_brand_") + templ.id);
    tile->setAccessibleName(templ.name);
    auto* col = new QVBoxLayout(tile);
    col->setContentsMargins(8, 10, 8, 8);
    const DualColor brand = brandColorForTemplate(templ.id, templ.categoryId);
    // A colour set on the template wins; the fallback depends on the theme.
    const std::uint32_t argb = templ.brandColor().value_or(pal.isDark ? brand.dark : brand.light);
    col->addWidget(new TemplateLogo(QStringLiteral("assets/logos/") + templ.icon, templ.name, Argb(argb), 30, 10, tile),
                   0, Qt::AlignHCenter);
    QLabel* name = deskPlainLabel(templ.name, DeskText::base(12, 600), tile);
    name->setAlignment(Qt::AlignHCenter);
    col->addWidget(name);
    brandTiles << tile;
  }
  if (!brandTiles.isEmpty()) {
    // Trimmed just as in deskMatchingTemplates, so a query of spaces shows the popular heading
    // above the popular list.
    const QString title = query.trimmed().isEmpty() ? t.deskNewPopular() : t.templatesTitle();
    auto* grid = new TileGrid(104, brandTiles);
    grids_.append(grid);
    resultsLayout_->addWidget(new DeskSection(title, grid));
  }
  if (typeTiles.isEmpty() && brandTiles.isEmpty()) {
    QLabel* none = deskMutedLabel(t.deskNoResults(), results_, 13);
    none->setObjectName(QStringLiteral("desk_new_no_results"));
    none->setAlignment(Qt::AlignCenter);
    resultsLayout_->addWidget(none);
  }
  QLabel* hint = deskMutedLabel(t.deskNewStepHint(), results_, 11.5);
  hint->setWordWrap(true);
  resultsLayout_->addSpacing(12);
  resultsLayout_->addWidget(hint);
  // Takes up the spare height, so a short result stays at the top instead of spreading out.
  resultsLayout_->addStretch(1);
}

}  // namespace kv
