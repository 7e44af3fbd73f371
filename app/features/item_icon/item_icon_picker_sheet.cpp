/*
 * Lets the user choose an item's colour and an optional icon, a symbol or a brand logo, on three
 * tabbed pages under a preview. The sheet keeps the choice in _icon and _color. A click on a
 * swatch, a cell or the default chip ends in _apply, which stores the pair, redraws the preview,
 * sets the selection marks again and then calls the host's onApply. The brand grid is rebuilt when
 * the search text changes and when templates finish loading in a worker. showItemIconPicker shows
 * the sheet modally and waits for it to close.
 */
#include "app/features/item_icon/item_icon_picker_sheet.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/ui_host_styles.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/features/templates/template_providers.h"
#include "app/models/item_icon.h"
#include "platform/async/run_in_worker.h"
#include "platform/ui/accessibility.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Tile colour behind a brand logo for which brandColorForLogo gives no colour.
constexpr Argb kNeutralGrey = 0xFF8E8E93;

// Cells in rows: either as many cells of at most `maxExtent` wide as fit (stretched to fill the row, height
// from `aspect` = width / height), or cells of their own fixed size wrapped and centred.
class CellGridLayout final : public QLayout {
 public:
  // Without maxExtent the cells take the first item's size hint and aspect is not used.
  CellGridLayout(QWidget* parent, double spacing, std::optional<double> maxExtent, double aspect = 1.0)
      : QLayout(parent), _spacing(spacing), _maxExtent(maxExtent), _aspect(aspect) {
    setContentsMargins(0, 0, 0, 0);
  }
  // Deletes the layout items only; the cell widgets belong to the holder widget.
  ~CellGridLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { _items.append(item); }
  int count() const override { return static_cast<int>(_items.size()); }
  // value() gives nullptr past the end, which is how Qt's walks over a layout's items know to
  // stop.
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of arrange that moves nothing, so measuring and placing share the same row
  // arithmetic.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  // 320 is only a width to measure at; the real height follows from heightForWidth once the width
  // is known.
  QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }
  QSize minimumSize() const override { return QSize(64, 0); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  int arrange(const QRect& rect, bool apply) const {
    if (_items.isEmpty()) return 0;
    const double width = std::max(1, rect.width());
    if (_maxExtent) {
      // Rounding up gives the fewest columns whose cells stay within the maximum. With width 320,
      // spacing 8 and maximum 64, 328 / 72 = 4.56 gives 5 columns of 57.6; four columns would be
      // 74 wide each.
      const int columns = std::max(1, static_cast<int>(std::ceil((width + _spacing) / (*_maxExtent + _spacing))));
      const double cellW = (width - (columns - 1) * _spacing) / columns;
      const double cellH = cellW / _aspect;
      for (qsizetype i = 0; i < _items.size() && apply; ++i) {
        const int r = static_cast<int>(i / columns);
        const int c = static_cast<int>(i % columns);
        // Each position is worked out from the row's start and only then cut to whole pixels, so
        // rounding does not add up along the row: cells of 57.6 with spacing 8 start at 0, 65,
        // 131, 196 and 262.
        _items[i]->setGeometry(QRect(static_cast<int>(rect.x() + c * (cellW + _spacing)),
                                     static_cast<int>(rect.y() + r * (cellH + _spacing)), static_cast<int>(cellW),
                                     static_cast<int>(cellH)));
      }
      // Integer division rounded up, so a part-filled row counts: 11 cells in 5 columns give 15 /
      // 5 = 3 rows.
      const int rows = static_cast<int>((_items.size() + columns - 1) / columns);
      return static_cast<int>(std::ceil(rows * cellH + (rows - 1) * _spacing));
    }
    // Wrapped and centred rows of fixed cells.
    const QSize cell = _items.first()->sizeHint();
    // Every cell gets the first one's size, so the items must share one size. Rounding down keeps
    // a row inside the width: 52-pixel swatches with spacing 12 in a width of 320 give 332 / 64 =
    // 5.19, so 5 per row.
    const int perRow = std::max(1, static_cast<int>((width + _spacing) / (cell.width() + _spacing)));
    const int rows = static_cast<int>((_items.size() + perRow - 1) / perRow);
    for (int r = 0; r < rows && apply; ++r) {
      const int first = r * perRow;
      const int inRow = std::min<int>(perRow, static_cast<int>(_items.size()) - first);
      // The last row is centred by its own count. At width 380 the 20 swatches run 6 to a row, so
      // the last row has 2: it is 2 * 52 + 12 = 116 wide and starts at 132.
      const double rowWidth = inRow * cell.width() + (inRow - 1) * _spacing;
      const double x0 = rect.x() + (width - rowWidth) / 2;
      for (int c = 0; c < inRow; ++c) {
        _items[first + c]->setGeometry(QRect(static_cast<int>(x0 + c * (cell.width() + _spacing)),
                                             static_cast<int>(rect.y() + r * (cell.height() + _spacing)),
                                             cell.width(), cell.height()));
      }
    }
    return static_cast<int>(rows * cell.height() + (rows - 1) * _spacing);
  }

  QList<QLayoutItem*> _items;
  double _spacing;
  std::optional<double> _maxExtent;
  double _aspect;
};

// The relative luminance test of a swatch: a dark check mark on light swatches, white on dark ones.
bool isLightColor(Argb argb) {
  const QColor c = QColor::fromRgba(argb);
  // Undoes the sRGB gamma, so that the channels can be weighted as linear light.
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const double l = 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  // 0.179 is about where black and white contrast equally with the swatch. The yellow 0xFFFFEB3B
  // comes to about 0.81 and gets the dark mark, the purple 0xFF673AB7 to about 0.09 and gets the
  // white one.
  return l > 0.179;
}

// One colour swatch: a disc 3 pixels inside a ring that shows when selected.
class SwatchButton final : public QAbstractButton {
 public:
  SwatchButton(Argb color, QWidget* parent) : QAbstractButton(parent), _color(color) {
    // A click toggles a checkable button before clicked is emitted. refreshSelection, reached
    // through _apply, then sets the state from the chosen colour, so clicking the selected swatch
    // leaves it selected.
    setCheckable(true);
    setFixedSize(52, 52);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override { return QSize(52, 52); }
  Argb swatch() const { return _color; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Focus draws the same ring as selection; only the check mark tells a chosen swatch from a
    // focused one.
    if (isChecked() || hasFocus()) {
      p.setPen(QPen(KvThemeBuildContext::kv(this).textPrimary(), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(_color));
    p.drawEllipse(box.adjusted(3, 3, -3, -3));
    if (isChecked()) {
      const QColor mark = isLightColor(_color) ? QColor::fromRgba(0xFF1E1E1E) : QColor(Qt::white);
      const QIcon check = MaterialIcons::icon(u"check", 22, mark);
      check.paint(&p, QRect(static_cast<int>(box.center().x() - 11), static_cast<int>(box.center().y() - 11), 22, 22));
    }
  }

 private:
  Argb _color;
};

// One cell of the symbol or brand grid: its content, a 2-pixel accent ring when selected.
class PickCell final : public QAbstractButton {
 public:
  explicit PickCell(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setMinimumSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
  }
  // Replaces whatever the cell showed. The old widgets are deleted at once while the cell itself
  // stays, so its click connection and checked state survive; rebuildSymbolTiles relies on this to
  // recolour the tiles.
  void setContent(QWidget* content, const QString& caption = QString()) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
      if (QWidget* w = item->widget()) delete w;
      delete item;
    }
    content->setParent(this);
    // Clicks must reach the cell, not the tile or caption lying over it.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(content, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    if (!caption.isEmpty()) {
      const KvSemanticColors kv = KvThemeBuildContext::kv(this);
      auto* label = new QLabel(caption, this);
      label->setAlignment(Qt::AlignHCenter);
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Ignored keeps a long name from widening the cell; resizeEvent shortens the text to the
      // width the label gets.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      styleLabel(label, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
      _caption = label;
      _captionText = caption;
      column->addWidget(label);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!isChecked() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(KvThemeBuildContext::kv(this).accent(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  }
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    if (_caption) {
      // Elides from the full caption, because the label's own text may already be shortened and
      // could not grow back when the cell widens.
      _caption->setText(_caption->fontMetrics().elidedText(_captionText, Qt::ElideRight, _caption->width()));
    }
  }
  // Pressing a selected cell picks it again; the ring follows the sheet's state, not the press.
  void nextCheckState() override {}

 private:
  QLabel* _caption = nullptr;
  QString _captionText;
};

}  // namespace

const QList<std::uint32_t>& itemIconSwatches() {
  // Built once and returned by reference. Position matters: buildColors puts it into the object
  // name counted from 0 and into the accessible name counted from 1.
  static const QList<std::uint32_t> swatches{
      0xFFF44336, 0xFFFF5252, 0xFFE91E63, 0xFFFF4081, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5,
      0xFF2196F3, 0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39,
      0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF607D8B,
  };
  return swatches;
}

ItemIconTab initialItemIconTab(const std::optional<QString>& icon) {
  if (!icon) return ItemIconTab::color;
  const std::optional<ItemIconRef> ref = ItemIconRef::parse(*icon);
  // Text that does not parse as an icon opens the colour tab, just as no icon does.
  if (!ref) return ItemIconTab::color;
  return ref->brand() ? ItemIconTab::brands : ItemIconTab::symbols;
}

QList<ItemIconBrand> itemIconBrands(const QString& search, const std::optional<QList<PasswordTemplate>>& templates) {
  QList<ItemIconBrand> brands;
  for (const QString& file : brandLogoFiles()) brands.append(ItemIconBrand{file, brandNameForLogo(file, templates)});
  // Stable, so brands whose lower-cased names are equal keep the order of brandLogoFiles().
  std::stable_sort(brands.begin(), brands.end(), [](const ItemIconBrand& a, const ItemIconBrand& b) {
    return a.name.toLower() < b.name.toLower();
  });
  // Spaces inside the search go too, so "blue bird" finds a brand named "Bluebird". The file name
  // below is compared with any spaces of its own left in.
  QString q = search.trimmed().toLower();
  q.remove(u' ');
  if (q.isEmpty()) return brands;
  QList<ItemIconBrand> kept;
  for (const ItemIconBrand& brand : brands) {
    QString name = brand.name.toLower();
    name.remove(u' ');
    if (name.contains(q) || brand.file.toLower().contains(q)) kept.append(brand);
  }
  return kept;
}

// ---- Sheet ----

ItemIconPickerSheet::ItemIconPickerSheet(ItemIconPickerParams params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _icon(_params.icon), _color(_params.color) {
  // _icon and _color were copied from _params, which works because _params is declared before them
  // and so is initialised first. Later picks change only these copies; _params keeps the values
  // the sheet was opened with.
  setObjectName(QStringLiteral("item_icon_picker"));
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _done = addPickerHeader(column, this, l10n.itemIconTitle(), QStringLiteral("item_icon_title"), l10n.itemIconDone(),
                          QStringLiteral("item_icon_done"));
  connect(_done, &QAbstractButton::clicked, this, &ItemIconPickerSheet::doneRequested);

  // Preview row.
  auto* previewRow = new QHBoxLayout;
  previewRow->setContentsMargins(16, 0, 16, 0);
  previewRow->setSpacing(12);
  _previewSlot = new QWidget(this);
  _previewSlot->setFixedSize(56, 56);
  new QVBoxLayout(_previewSlot);
  _previewSlot->layout()->setContentsMargins(0, 0, 0, 0);
  previewRow->addWidget(_previewSlot);
  const QString trimmedTitle = _params.title.trimmed();
  _previewTitle = new QLabel(trimmedTitle.isEmpty() ? l10n.itemIconTitle() : trimmedTitle, this);
  _previewTitle->setObjectName(QStringLiteral("item_icon_preview_title"));
  _previewTitle->setWordWrap(true);
  styleLabel(_previewTitle, KvTypography::bodyStrong(), kv.textPrimary());
  // Room for two lines of the wrapped title; anything longer is cut off.
  _previewTitle->setMaximumHeight(static_cast<int>(std::ceil(KvTypography::bodyStrong().lineHeightPx() * 2)));
  previewRow->addWidget(_previewTitle, 1);
  auto* chip = new QPushButton(l10n.itemIconDefault(), this);
  chip->setObjectName(QStringLiteral("item_icon_default"));
  AppTheme::setButtonKind(chip, KvButtonKind::tonal);
  chip->setCheckable(true);
  chip->setCursor(Qt::PointingHandCursor);
  chip->setMinimumHeight(44);
  // Drops the icon and keeps the colour. A click while the chip is checked unchecks it first, and
  // refreshSelection then sets it again from _icon.
  connect(chip, &QPushButton::clicked, this, [this] { _apply(_color, std::nullopt); });
  _defaultChip = chip;
  previewRow->addWidget(chip);
  column->addLayout(previewRow);

  // Tabs.
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(16, 0, 16, 0);
  tabRow->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  const QString tabNames[3] = {QStringLiteral("item_icon_tab_color"), QStringLiteral("item_icon_tab_symbols"),
                               QStringLiteral("item_icon_tab_brands")};
  const QString tabLabels[3] = {l10n.itemIconTabColor(), l10n.itemIconTabSymbols(), l10n.itemIconTabBrands()};
  // The index is the button id, the page index and the ItemIconTab value at once, so the names,
  // the labels, the pages added below and the enum must stay in the same order.
  for (int i = 0; i < 3; ++i) {
    auto* tab = new QPushButton(tabLabels[i], this);
    // A page tab that says which page shows, not a check box.
    ui::setAccessibleRole(tab, QAccessible::PageTab);
    tab->setObjectName(tabNames[i]);
    tab->setCheckable(true);
    // Follows toggled rather than clicked, so a tab switched by setCurrentTab is reported as well.
    connect(tab, &QAbstractButton::toggled, tab, [tab](bool on) { ui::setAccessibleSelected(tab, on); });
    tab->setCursor(Qt::PointingHandCursor);
    tab->setMinimumHeight(44);
    tab->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-bottom: 2px solid"
                                      " transparent; color: %1; } QPushButton:checked { color: %2; border-bottom:"
                                      " 2px solid %2; font-weight: 600; }")
                           .arg(kv.textSecondary().name(QColor::HexArgb), kv.accent().name(QColor::HexArgb)));
    group->addButton(tab, i);
    tabRow->addWidget(tab, 1);
    _tabButtons[i] = tab;
  }
  column->addLayout(tabRow);

  _pages = new QStackedWidget(this);
  _pages->addWidget(buildColors());
  _pages->addWidget(buildSymbols());
  _pages->addWidget(buildBrandsPage());
  column->addWidget(_pages, 1);
  // idClicked comes from clicks and not from setChecked, which is why setCurrentTab switches the
  // page itself.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { _pages->setCurrentIndex(id); });

  // These three calls need the tab buttons, the pages, the chip and the preview slot, so they come
  // after all of them are built.
  setCurrentTab(initialItemIconTab(_icon));
  rebuildPreview();
  refreshSelection();

  // Brand names and colours come from the templates; load them when nothing is loaded yet.
  const std::optional<QList<PasswordTemplate>> loaded = TemplateRepository::loadedTemplates();
  if (!loaded || loaded->isEmpty()) {
    const TemplateRepository repository = rootScope().read(templateRepositoryProvider);
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would be gone with the temporary lambda after the first suspension. The returned
    // task is dropped and the load runs on by itself, so the sheet is held by QPointer.
    [](QPointer<ItemIconPickerSheet> self, TemplateRepository repo) -> QCoro::Task<void> {
      try {
        auto loading = runInWorker([repo]() mutable { repo.ensureLoaded(); });
        co_await std::move(loading);
      } catch (...) {
        // Names then come from the file names and brands have no colour.
        co_return;
      }
      // The sheet may have been closed and deleted during the load.
      if (self) self->templatesLoaded();
    }(QPointer<ItemIconPickerSheet>(this), repository);
  }
}

ItemIconPickerSheet::~ItemIconPickerSheet() = default;

QWidget* ItemIconPickerSheet::buildColors() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  auto* scroll = transparentScrollArea(this, QStringLiteral("item_icon_colors"));
  auto* body = new QWidget(scroll);
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* holder = new QWidget(body);
  // With no maximum extent the swatches keep their 52 pixels and wrap in centred rows.
  auto* grid = new CellGridLayout(holder, 12, std::nullopt);
  const QList<std::uint32_t>& swatches = itemIconSwatches();
  for (qsizetype i = 0; i < swatches.size(); ++i) {
    auto* swatch = new SwatchButton(swatches[i], holder);
    swatch->setObjectName(QStringLiteral("item_icon_color_") + QString::number(i));
    swatch->setAccessibleName(l10n.itemIconColorN(i + 1));
    const std::uint32_t argb = swatches[i];
    // The colour is fixed when the swatch is built, but _icon is read at the click, so a new
    // colour keeps whatever icon is chosen by then.
    connect(swatch, &QAbstractButton::clicked, this, [this, argb] { _apply(argb, _icon); });
    grid->addWidget(swatch);
  }
  outer->addWidget(holder);
  outer->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

QWidget* ItemIconPickerSheet::buildSymbols() {
  const CatalogueLookup lookup = catalogueLookupOf(catalogueOrEnglish(this));
  auto* scroll = transparentScrollArea(this, QStringLiteral("item_icon_symbols"));
  auto* body = new QWidget(scroll);
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(16, 12, 16, 16);
  _symbolsGrid = new QWidget(body);
  _symbolsGrid->setObjectName(QStringLiteral("item_icon_symbols_grid"));
  auto* grid = new CellGridLayout(_symbolsGrid, 8, 64.0);
  for (const ItemSymbol& symbol : itemSymbols()) {
    auto* cell = new PickCell(_symbolsGrid);
    cell->setObjectName(QStringLiteral("item_icon_sym_") + symbol.id);
    cell->setToolTip(symbol.label(lookup));
    cell->setAccessibleName(symbol.label(lookup));
    const QString id = symbol.id;
    // Keeps the colour chosen by the time of the click and replaces only the icon.
    connect(cell, &QAbstractButton::clicked, this, [this, id] { _apply(_color, symbolIconKey(id)); });
    grid->addWidget(cell);
  }
  outer->addWidget(_symbolsGrid);
  outer->addStretch(1);
  scroll->setWidget(body);
  // Fills the cells made above, which it looks up by object name in _symbolsGrid, so it cannot run
  // before the loop.
  rebuildSymbolTiles();
  return scroll;
}

// Puts a new tile in the current colour into each symbol cell. buildSymbols calls it once, and
// _apply calls it again when the colour changes. The cells stay, so a symbol tile can be replaced
// without losing its cell's handler.
void ItemIconPickerSheet::rebuildSymbolTiles() {
  const std::optional<Argb> tint = effectiveItemColor(_color);
  for (const ItemSymbol& symbol : itemSymbols()) {
    // findChild matches by meta-object and PickCell has none of its own, so the search asks for
    // QAbstractButton and the cast narrows the result.
    auto* cell = dynamic_cast<PickCell*>(_symbolsGrid->findChild<QAbstractButton*>(
        QStringLiteral("item_icon_sym_") + symbol.id, Qt::FindDirectChildrenOnly));
    if (!cell) continue;
    auto* tile = new ItemGlyphTile(symbol.glyph, tint, 44, 10);
    tile->setObjectName(QStringLiteral("item_icon_sym_tile"));
    tile->setFixedSize(44, 44);
    cell->setContent(tile);
  }
}

QWidget* ItemIconPickerSheet::buildBrandsPage() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 12, 16, 0);
  column->setSpacing(8);
  _brandSearch = new QLineEdit(page);
  _brandSearch->setObjectName(QStringLiteral("item_icon_brand_search"));
  _brandSearch->setPlaceholderText(l10n.itemIconSearchBrands());
  _brandSearch->setAccessibleName(l10n.itemIconSearchBrands());
  ui::hideFieldIcon(_brandSearch, _brandSearch->addAction(MaterialIcons::icon(u"search", 20, kv.textSecondary()),
                                                          QLineEdit::LeadingPosition));
  QAction* clear = _brandSearch->addAction(MaterialIcons::icon(u"clear", 18, kv.textSecondary()),
                                           QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("item_icon_brand_clear"));
  clear->setToolTip(l10n.delete_());
  clear->setVisible(false);
  connect(clear, &QAction::triggered, _brandSearch, &QLineEdit::clear);
  // Typing, the clear action and setBrandSearch all arrive here. _brandQuery has to be stored
  // before the rebuild, which reads it.
  connect(_brandSearch, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
    clear->setVisible(!text.isEmpty());
    _brandQuery = text;
    _buildBrands();
  });
  column->addWidget(_brandSearch);
  _brandScroll = transparentScrollArea(page, QStringLiteral("item_icon_brands"));
  column->addWidget(_brandScroll, 1);
  // Comes after _brandScroll is set, since _buildBrands puts its body into it.
  _buildBrands();
  return page;
}

// Builds a whole new body for the current search and swaps it for the old one in _brandScroll. On
// the first call there is no old body: takeWidget gives null, and deleting null does nothing.
void ItemIconPickerSheet::_buildBrands() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const bool dark = kv.dark();
  const std::optional<ItemIconRef> current = _icon ? ItemIconRef::parse(*_icon) : std::nullopt;
  const QString selectedFile = current && current->brand() ? current->brand()->fileName : QString();

  auto* body = new QWidget;
  _brandsBody = body;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 4, 0, 16);
  column->setSpacing(8);

  const auto makeCell = [&](const QString& file, const QString& name, QWidget* parent, const QString& objectName) {
    auto* cell = new PickCell(parent);
    cell->setObjectName(objectName);
    // Marks this as a brand cell and carries its file. refreshSelection reads the property and
    // treats a cell without it as a symbol cell.
    cell->setProperty("brandFile", file);
    cell->setToolTip(name);
    cell->setAccessibleName(name);
    const std::optional<DualColor> color = brandColorForLogo(file);
    // The tile follows the theme here, while _pickBrand stores the light variant whatever the
    // theme.
    const Argb tile = color ? (dark ? color->dark : color->light) : kNeutralGrey;
    auto* logo = new TemplateLogo(BrandIconRef{file}.assetPath(), name, tile, 44, 10);
    logo->setFixedSize(44, 44);
    cell->setContent(logo, name);
    // Set here as well as in refreshSelection, because a search rebuilds the cells without calling
    // that method.
    cell->setChecked(file == selectedFile);
    connect(cell, &QAbstractButton::clicked, this, [this, file] { _pickBrand(file); });
    return cell;
  };
  const auto caption = [&](const QString& text, const QString& objectName) {
    auto* label = new QLabel(text, body);
    label->setObjectName(objectName);
    styleLabel(label, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
    column->addWidget(label);
  };

  QString q = _brandQuery.trimmed();
  const std::optional<PasswordTemplate>& suggested = _params.suggestedTemplate;
  // The suggestion shows only while the search is blank and only when the template's icon is a
  // brand logo file. The same brand can appear again in the full grid; cells with the same file
  // are ringed together.
  if (q.isEmpty() && suggested && isBrandLogoFile(suggested->icon)) {
    caption(l10n.itemIconSuggested(), QStringLiteral("item_icon_suggested_caption"));
    auto* one = new QWidget(body);
    auto* oneGrid = new CellGridLayout(one, 8, 84.0, 0.8);
    oneGrid->addWidget(makeCell(suggested->icon, brandNameForLogo(suggested->icon), one,
                                QStringLiteral("item_icon_brand_suggested")));
    // At 84 wide the grid works out 92 / 92 = 1 column, so the cell is 84 by 105. Uncapped at 320
    // it would make 4 columns and shrink the cell to 74.
    one->setMaximumWidth(84);
    column->addWidget(one);
    caption(l10n.itemIconTabBrands(), QStringLiteral("item_icon_brands_caption"));
  }

  const QList<ItemIconBrand> brands = itemIconBrands(_brandQuery);
  if (brands.isEmpty()) {
    _noBrands = new QLabel(l10n.itemIconNoBrandResults(), body);
    _noBrands->setObjectName(QStringLiteral("item_icon_no_brands"));
    _noBrands->setAlignment(Qt::AlignCenter);
    styleLabel(_noBrands, KvTypography::body(kv.textSecondary()), kv.textSecondary());
    column->addStretch(1);
    column->addWidget(_noBrands);
    column->addStretch(1);
  } else {
    // An earlier label is deleted along with the old body below, so noBrandResultsLabel() must not
    // go on returning it.
    _noBrands = nullptr;
    auto* gridHolder = new QWidget(body);
    gridHolder->setObjectName(QStringLiteral("item_icon_brands_grid"));
    auto* grid = new CellGridLayout(gridHolder, 8, 84.0, 0.8);
    for (const ItemIconBrand& brand : brands) {
      grid->addWidget(makeCell(brand.file, brand.name, gridHolder, QStringLiteral("item_icon_brand_") + brand.file));
    }
    column->addWidget(gridHolder);
    column->addStretch(1);
  }
  // Only the search field and the template load rebuild the grid, never one of its own cells.
  delete _brandScroll->takeWidget();
  _brandScroll->setWidget(body);
}

// The one place where the choice changes; callers pass the current value for the half they keep.
// refreshSelection also puts right any button the click itself has toggled, so it runs even when
// the same choice is picked again.
void ItemIconPickerSheet::_apply(std::uint32_t color, const std::optional<QString>& icon) {
  // Compared before _color is overwritten. The symbol tiles depend on the colour and not on the
  // icon, so a change of icon alone leaves them as they are.
  const bool colorChanged = color != _color;
  _icon = icon;
  _color = color;
  rebuildPreview();
  if (colorChanged) rebuildSymbolTiles();
  refreshSelection();
  // Comes last, so a host that reads icon() or color() inside the callback sees the new choice.
  if (_params.onApply) _params.onApply(_icon, _color);
}

// A brand pick also sets the item's colour to the brand's light variant. A brand without a known
// colour leaves the current one in place.
void ItemIconPickerSheet::_pickBrand(const QString& file) {
  const std::optional<DualColor> brand = brandColorForLogo(file);
  _apply(brand ? brand->light : _color, brandIconKey(file));
}

void ItemIconPickerSheet::rebuildPreview() {
  ItemAvatarInput input;
  input.title = _params.title;
  input.itemColor = _color;
  input.iconRef = _icon;
  input.logoTemplate = _params.logoTemplate;
  input.fallbackGlyph = _params.fallbackGlyph;
  input.size = 56;
  // Deleting the old avatar also takes it out of the slot's layout, so the new one is the only
  // widget there. The first call deletes null.
  delete _preview;
  _preview = new ItemAvatar(std::move(input), _previewSlot);
  _preview->setObjectName(QStringLiteral("item_icon_preview"));
  _preview->setFixedSize(56, 56);
  _previewSlot->layout()->addWidget(_preview);
  _preview->show();
}

// Derives each mark from _icon and _color alone, whatever the buttons showed before. Both lists of
// cells are covered, so picking a symbol clears the ring on a brand and the other way round.
void ItemIconPickerSheet::refreshSelection() {
  _defaultChip->setChecked(!_icon.has_value());
  _defaultChip->setIcon(_icon ? QIcon()
                              : MaterialIcons::icon(u"check", 16, KvThemeBuildContext::kv(this).accent()));
  const std::optional<ItemIconRef> ref = _icon ? ItemIconRef::parse(*_icon) : std::nullopt;
  // The cell classes carry no meta-object of their own, so they are told apart by dynamic_cast.
  const QList<QAbstractButton*> buttons = findChildren<QAbstractButton*>();
  for (QAbstractButton* button : buttons) {
    // Compares the full ARGB value, so a colour that is not among the swatches, such as one taken
    // from a brand, leaves them all unchecked.
    if (auto* swatch = dynamic_cast<SwatchButton*>(button)) swatch->setChecked(swatch->swatch() == _color);
  }
  const QString symbolId = ref && ref->symbol() ? ref->symbol()->symbol.id : QString();
  const QString brandFile = ref && ref->brand() ? ref->brand()->fileName : QString();
  for (QAbstractButton* button : buttons) {
    auto* cell = dynamic_cast<PickCell*>(button);
    if (!cell) continue;
    const QVariant file = cell->property("brandFile");
    if (file.isValid()) {
      cell->setChecked(file.toString() == brandFile);
    } else {
      // With no symbol chosen the name compared is the bare prefix, which matches no cell that has
      // an id after it.
      cell->setChecked(cell->objectName() == QStringLiteral("item_icon_sym_") + symbolId);
    }
    cell->update();
  }
}

// Loaded templates can change brand names, and with them the sort order, as well as tile colours,
// so the grid is rebuilt rather than updated in place. _brandQuery is kept, so a search typed
// during the load still applies.
void ItemIconPickerSheet::templatesLoaded() {
  _buildBrands();
  rebuildPreview();
  refreshSelection();
}

ItemIconTab ItemIconPickerSheet::currentTab() const { return static_cast<ItemIconTab>(_pages->currentIndex()); }

void ItemIconPickerSheet::setCurrentTab(ItemIconTab tab) {
  const int index = static_cast<int>(tab);
  // Page and button are set separately, because checking a button from code does not emit
  // idClicked. The exclusive group unchecks the previous tab.
  _pages->setCurrentIndex(index);
  _tabButtons[index]->setChecked(true);
}

QAbstractButton* ItemIconPickerSheet::tabButton(ItemIconTab tab) const { return _tabButtons[static_cast<int>(tab)]; }

// Goes through textChanged like typing does; setting the text already there emits nothing and so
// rebuilds nothing.
void ItemIconPickerSheet::setBrandSearch(const QString& text) { _brandSearch->setText(text); }

void ItemIconPickerSheet::changeEvent(QEvent* event) { QWidget::changeEvent(event); }

// Draws nothing of its own, leaving only the child widgets to paint.
void ItemIconPickerSheet::paintEvent(QPaintEvent*) {}

QCoro::Task<void> showItemIconPicker(QWidget* context, ItemIconPickerParams params) {
  const bool dark = KvThemeBuildContext::isDarkMode(context);
  auto* sheet = new ItemIconPickerSheet(std::move(params));
  ui::SheetOptions options = themedSheetOptions(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
  options.showGrabHandle = true;
  options.maxWidth = 650;
  // max(320, min(0.82 × height, height − 48)): without an on-screen keyboard 0.82 × height is the smaller one
  // wherever it exceeds 320.
  options.heightFactor = 0.82;
  options.minHeight = 320;
  ui::SheetRoute* route = ui::SheetHost::showModalBottomSheet(context, sheet, options);
  // The route is the connection's context object, so the lambda cannot run with its route pointer
  // once the route is destroyed.
  QObject::connect(sheet, &ItemIconPickerSheet::doneRequested, route, [route] { route->close(); });
  // Shared ownership keeps the result alive across the wait even if the route goes first. Its
  // value is not read, since each pick has already reached the host through onApply.
  const std::shared_ptr<ui::RouteResult> result = route->result();
  co_await result;
}

}  // namespace kv
