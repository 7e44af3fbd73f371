/*
 * Lets the user pick a password template, or manual entry, from a sheet with a search field and
 * category chips. The controls do no filtering: they write to the shared query and category
 * holders, and the sheet redraws its list when the filtered provider reports a change. Choosing or
 * cancelling merely emits a signal. The static show wraps the widget in a sheet route and turns
 * those signals into the result of a coroutine: nothing when cancelled, an empty result for manual
 * entry, or one that holds the template.
 */
#include "app/features/templates/template_picker_sheet.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/color_mix.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/features/templates/template_providers.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

#include "platform/ui/accessibility.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/text_line.h"

namespace kv {

// Holds shared ownership of the provider objects, so they live at least as long as the sheet whose
// handlers use them.
struct TemplatePickerSheet::Watch {
  std::shared_ptr<AllTemplates> all;
  std::shared_ptr<TemplateCategories> categories;
  std::shared_ptr<StateHolder<QString>> query;
  std::shared_ptr<StateHolder<std::optional<QString>>> category;
  std::shared_ptr<FilteredTemplates> filtered;
};

namespace {

QProgressBar* smallActivityIndicator(QWidget* parent, const QString& name) {
  auto* busy = new QProgressBar(parent);
  busy->setObjectName(name);
  // An empty range makes a QProgressBar show its endless busy animation instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(24, 4);
  return busy;
}

// Empties the layout but keeps the layout object itself, so the caller can fill it again.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Rebuilds run from the handlers of the very buttons they replace: those go once the handler returned.
      w->hide();
      // The replacement widgets take the same object names. Clearing the old one keeps a lookup by
      // name from finding a widget that is only waiting to be deleted.
      w->setObjectName(QString());
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      // A nested layout is its own item and goes with the delete below. Its widgets would survive
      // that, so they are cleared first.
      clearLayout(inner);
    }
    delete item;
  }
}

// One category chip: glyph and label on a pill that fills with the accent as it becomes the selected one
// (the colours move over 150 ms; the label's weight follows the selection at once).
class CategoryChip final : public QAbstractButton {
 public:
  CategoryChip(const QString& label, std::optional<ItemGlyph> glyph, bool selected, QWidget* parent)
      : QAbstractButton(parent), _glyph(glyph), _animation(new QVariantAnimation(this)) {
    setText(label);
    setAccessibleName(label);
    // One category of many filters the list: a reader hears a radio button that says whether it is chosen.
    ui::setAccessibleRole(this, QAccessible::RadioButton);
    setCheckable(true);
    // Set before the height is measured further down, because labelFont takes its weight from
    // isChecked.
    setChecked(selected);
    ui::setAccessibleCheckState(this, selected ? Qt::Checked : Qt::Unchecked);
    setCursor(Qt::PointingHandCursor);
    // As high as the label's line in the face that draws it: Urdu's Nastaliq stands taller than the pill.
    setFixedHeight(std::max(36, ui::lineHeightOf(label, labelFont()) + 4));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // How far the colours have moved, from 0 for a plain pill to 1 for the accent. It starts at
    // its end value, so a new chip appears without animating. The "selection" property mirrors it
    // and is updated wherever _t changes.
    _t = selected ? 1 : 0;
    setProperty("selection", _t);
    _animation->setDuration(TemplatePickerSheet::kChipAnimationMs);
    _animation->setEasingCurve(QEasingCurve::Linear);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      _t = v.toDouble();
      setProperty("selection", _t);
      update();
    });
  }

  // The sheet calls this on its chips at every change of category, so a call that repeats the
  // present state is normal and must not disturb a running animation.
  void setSelected(bool selected) {
    setChecked(selected);
    ui::setAccessibleCheckState(this, selected ? Qt::Checked : Qt::Unchecked);
    // The label's weight has just changed and with it the width in sizeHint, so the row has to lay
    // itself out again.
    updateGeometry();
    markElided(shownLabel());
    const double target = selected ? 1 : 0;
    // While the animation runs, _t lies somewhere in between, so the target is compared with where
    // the animation is heading. A chip at 0.4 on its way to 1 ignores another call with true, but
    // a call with false turns it round.
    if (_animation->state() == QAbstractAnimation::Running ? _animation->endValue().toDouble() == target
                                                           : _t == target) {
      return;
    }
    _animation->stop();
    // With reduced motion, or while nobody can see the chip, the colours jump straight to the
    // target.
    if (ui::reduceMotion() || !isVisible()) {
      _t = target;
      setProperty("selection", _t);
      update();
      return;
    }
    // Starting from the present value, not from 0 or 1, avoids a jump in colour when the direction
    // changes midway.
    _animation->setStartValue(_t);
    _animation->setEndValue(target);
    _animation->start();
  }

  QSize sizeHint() const override {
    // The label's exact width, rounded up with a pixel to spare: a width rounded to the nearest pixel may be
    // short of it, and the label would be cut to "Finan…".
    const int glyph = _glyph ? kGlyph + kGap : 0;
    const int label = static_cast<int>(std::ceil(ui::lineWidthOf(text(), labelFont()))) + 1;
    // A label 48.3 wide counts as 49 + 1 = 50; with a glyph the chip is 12 + 22 + 50 + 12 = 96
    // wide. The height is the one fixed in the constructor.
    return {kPadding + glyph + label + kPadding, height()};
  }
  // The row scrolls sideways instead of squeezing a chip below its label.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // The check follows the selected category only (a tap asks for a change; the sheet answers with setSelected).
  void nextCheckState() override {}

  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    markElided(shownLabel());
  }

  void paintEvent(QPaintEvent*) override {
    const KvSemanticColors kv = KvThemeBuildContext::kv(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 pen, so that the outline stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(mixColors(kv.separator(), kv.accent(), _t), 0.5));
    painter.setBrush(mixColors(kv.surface(), kv.accent(), _t));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (hasFocus()) {
      painter.setPen(QPen(kv.accent(), 1.5));
      painter.setBrush(Qt::NoBrush);
      // The radius shrinks by the same 1 as the box, which keeps the focus ring parallel to the
      // pill's edge.
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
    const QColor foreground = mixColors(kv.textPrimary(), QColor(Qt::white), _t);
    painter.setPen(foreground);
    // Laid out from the leading edge, mirrored in a right-to-left interface.
    auto place = [this](int x, int w) {
      // In a chip 96 wide the glyph at 12 with width 16 moves to 96 - 12 - 16 = 68 when mirrored.
      return isRightToLeft() ? QRect(width() - x - w, 0, w, height()) : QRect(x, 0, w, height());
    };
    int x = kPadding;
    if (_glyph) {
      painter.setFont(MaterialIcons::font(kGlyph));
      painter.drawText(place(x, kGlyph), Qt::AlignCenter, MaterialIcons::text(*_glyph));
      x += kGlyph + kGap;
    }
    painter.setFont(labelFont());
    const int w = labelWidth();
    const QString shown = shownLabel();
    markElided(shown);
    painter.drawText(place(x, w), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

 private:
  static constexpr int kPadding = 12;
  static constexpr int kGlyph = 16;
  static constexpr int kGap = 6;

  // The reverse of sizeHint: a chip 96 wide with a glyph leaves 96 - 12 - 22 - 12 = 50 for the
  // label. Clamped at 0 for a chip narrower than its padding.
  int labelWidth() const { return std::max(0, width() - kPadding - (_glyph ? kGlyph + kGap : 0) - kPadding); }
  QString shownLabel() const {
    return QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, labelWidth());
  }
  // A shortened label is marked (also while the chip is scrolled out of view), so that a layout check can tell
  // it from a whole one.
  void markElided(const QString& shown) { setProperty("kvElided", shown != text()); }

  QFont labelFont() const {
    QFont f = font();
    f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    return f;
  }

  std::optional<ItemGlyph> _glyph;
  // A child object of the chip, deleted together with it.
  QVariantAnimation* _animation;
  double _t = 0;
};

}  // namespace

TemplatePickerSheet::TemplatePickerSheet(QWidget* parent, ProviderScope* scope)
    : QWidget(parent), _watch(std::make_unique<Watch>()) {
  setObjectName(QStringLiteral("template_picker"));
  // Without a scope of its own the sheet uses the root scope. The search text and category live in
  // that scope and not in this widget, which is why they are reset below.
  ProviderScope& s = scope ? *scope : rootScope();
  _watch->all = s.readShared(allTemplatesProvider);
  _watch->categories = s.readShared(templateCategoriesProvider);
  _watch->query = s.readShared(templateSearchQueryProvider);
  _watch->category = s.readShared(selectedTemplateCategoryProvider);
  _watch->filtered = s.readShared(filteredTemplatesProvider);
  // Every opening starts unfiltered, with an empty search field.
  _watch->query->set(QString());
  // Both resets come before the listeners are attached further down, so they cannot trigger a
  // rebuild while the layouts do not exist yet.
  _watch->category->set(std::nullopt);

  const AppLocalizations& l10n = catalogueOrEnglish(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* cancel = addPickerHeader(column, this, l10n.selectTemplate(), QStringLiteral("template_picker_title"),
                                 standardButtonLabel(QDialogButtonBox::Cancel),
                                 QStringLiteral("template_picker_cancel"));
  connect(cancel, &QPushButton::clicked, this, &TemplatePickerSheet::cancelRequested);
  _cancel = cancel;

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(16, 0, 16, 0);
  _search = makePickerSearchField(this, l10n.searchTemplates(), QStringLiteral("template_picker_search"));
  // Typing only stores the query; the list follows through the listener on the filtered templates.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) { _watch->query->set(text); });
  searchRow->addWidget(_search);
  column->addLayout(searchRow);

  auto* chipScroll = transparentScrollArea(this, QStringLiteral("template_picker_chip_scroll"));
  // The chip row scrolls sideways.
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _chips = new QWidget(chipScroll);
  _chips->setObjectName(QStringLiteral("template_picker_chips"));
  // A vertical holder around a single row: rebuildChips empties it and puts a fresh row inside.
  _chipLayout = new QVBoxLayout(_chips);
  _chipLayout->setContentsMargins(16, 0, 16, 0);
  chipScroll->setWidget(_chips);
  column->addWidget(chipScroll);

  auto* listScroll = transparentScrollArea(this, QStringLiteral("template_picker_scroll"));
  _list = new QWidget(listScroll);
  _list->setObjectName(QStringLiteral("template_picker_list"));
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(16, 4, 16, 16);
  _listLayout->setSpacing(8);
  listScroll->setWidget(_list);
  column->addWidget(listScroll, 1);

  // The listeners are attached before loading starts, so that no change is missed. The two direct
  // rebuilds afterwards draw the state as it is at that moment, whether still loading or already
  // there.
  _watch->categories->listen(this, [this] { rebuildChips(); });
  _watch->category->listen(this, [this] { updateChipSelection(); });
  _watch->filtered->listen(this, [this] { rebuildList(); });
  _watch->all->load();
  _watch->categories->load();
  rebuildChips();
  rebuildList();
}

// Defined here because the unique_ptr can only delete a Watch where that type is complete.
TemplatePickerSheet::~TemplatePickerSheet() = default;

void TemplatePickerSheet::rebuildChips() {
  clearLayout(_chipLayout);
  // The old chips are about to be deleted, so their pointers are dropped to keep
  // updateChipSelection from reaching them.
  _chipButtons.clear();
  // The scroll area put _chips into its viewport, so the area itself is two parents up.
  QWidget* scroll = _chips->parentWidget() ? _chips->parentWidget()->parentWidget() : nullptr;
  const AsyncValue<QList<TemplateCategory>>& state = _watch->categories->state();
  if (state.hasError()) {
    // Templates can still be listed and searched without their categories.
    if (scroll) scroll->hide();
    return;
  }
  if (scroll) scroll->show();
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  _chipLayout->addLayout(row);
  if (state.isLoading()) {
    if (scroll) scroll->setFixedHeight(44);
    row->addWidget(smallActivityIndicator(_chips, QStringLiteral("template_picker_chips_loading")), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    return;
  }
  if (scroll) scroll->setFixedHeight(40 + 12);
  const CatalogueLookup lookup = catalogueLookupOf(catalogueOrEnglish(this));
  const std::optional<QString>& selected = _watch->category->state();
  for (const TemplateCategory& category : state.value()) {
    // An empty selection stands for no category filter, and then no chip is marked.
    const bool isSelected = selected && *selected == category.id;
    auto* chip =
        new CategoryChip(lookupCategoryLabel(lookup, category.nameKey), category.iconData(), isSelected, _chips);
    chip->setObjectName(QStringLiteral("template_chip_") + category.id);
    chip->setProperty("categoryId", category.id);
    // Copied for the handler, because `category` refers to an element of the provider's list,
    // which may be replaced while the chip lives.
    const QString id = category.id;
    connect(chip, &QAbstractButton::clicked, this, [this, id] {
      // Only the holder is changed here. The chip's look follows when the holder's listener calls
      // updateChipSelection, so the check mark state and the filter cannot drift apart.
      const std::optional<QString>& current = _watch->category->state();
      // The selected chip clears the selection; there is no separate chip for all categories.
      _watch->category->set(current && *current == id ? std::nullopt : std::optional<QString>(id));
    });
    row->addWidget(chip);
    _chipButtons.append(chip);
  }
  // Takes up the spare width, so that a few chips stay together at the leading edge.
  row->addStretch(1);
}

void TemplatePickerSheet::updateChipSelection() {
  // The chips stay; only their selection moves, so that it can animate.
  const std::optional<QString>& selected = _watch->category->state();
  for (QAbstractButton* chip : std::as_const(_chipButtons)) {
    const QString id = chip->property("categoryId").toString();
    // The cast holds because rebuildChips is where the list is filled, and it appends CategoryChip
    // objects only.
    static_cast<CategoryChip*>(chip)->setSelected(selected && *selected == id);
  }
}

// Draws one of three states from scratch: busy, failed, or the rows. The value is read only after
// the first two have returned.
void TemplatePickerSheet::rebuildList() {
  clearLayout(_listLayout);
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const AsyncValue<QList<PasswordTemplate>>& state = _watch->filtered->state();

  if (state.isLoading()) {
    _listLayout->addStretch(1);
    _listLayout->addWidget(smallActivityIndicator(_list, QStringLiteral("template_picker_loading")), 0,
                           Qt::AlignCenter);
    _listLayout->addStretch(1);
    return;
  }
  if (state.hasError()) {
    _listLayout->addStretch(1);
    auto* message = new QLabel(l10n.unexpectedError(), _list);
    message->setObjectName(QStringLiteral("template_picker_error"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    styleLabel(message, KvTypography::body(kv.textSecondary()), kv.textSecondary());
    _listLayout->addWidget(message);
    auto* retry = new QPushButton(l10n.retryAction(), _list);
    retry->setObjectName(QStringLiteral("template_picker_retry"));
    AppTheme::setButtonKind(retry, KvButtonKind::text);
    // Retrying invalidates the full template list, not the filtered view that reported the error.
    // The sheet redraws when that view announces a change.
    connect(retry, &QPushButton::clicked, this, [this] { _watch->all->invalidate(); });
    _listLayout->addWidget(retry, 0, Qt::AlignCenter);
    _listLayout->addStretch(1);
    return;
  }

  // Manual entry always comes first.
  auto* editSquare = new QLabel(_list);
  editSquare->setFixedSize(36, 36);
  editSquare->setAlignment(Qt::AlignCenter);
  editSquare->setPixmap(MaterialIcons::icon(u"edit", 20, Qt::white).pixmap(QSize(20, 20)));
  editSquare->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 8px;").arg(kv.accent().name(QColor::HexArgb)));
  auto* manual = new PickerTile(editSquare, l10n.manualEntry(), QString(), chevronLabel(_list), true, _list);
  manual->setObjectName(QStringLiteral("template_manual_entry"));
  // A result without a template stands for manual entry, which differs from cancelling, where show
  // returns nothing.
  connect(manual, &QAbstractButton::clicked, this, [this] { emit chosen(TemplatePickerResult{}); });
  _listLayout->addWidget(manual);

  const bool dark = kv.dark();
  const CatalogueLookup lookup = catalogueLookupOf(l10n);
  for (const PasswordTemplate& t : state.value()) {
    const DualColor fallback = colorForTemplateCategory(t.categoryId);
    // The template's brand colour wins; without one, the category's colour for the present theme
    // is used.
    const Argb tileColor = t.brandColor().value_or(dark ? fallback.dark : fallback.light);
    // Created without a parent, since the tile below adopts it.
    auto* logo = new TemplateLogo(QStringLiteral("assets/logos/") + t.icon, t.name, tileColor, 40, 10);
    logo->setFixedSize(40, 40);
    QStringList labels;
    // The field labels become the subtitle, joined by dots and shortened by the tile where they do
    // not fit. A template without fields gives an empty string and so a row without a subtitle.
    for (const TemplateField& field : t.fields) labels.append(lookupFieldLabel(lookup, field.labelKey));
    auto* tile = new PickerTile(logo, t.name, labels.join(QStringLiteral(" · ")), chevronLabel(_list), true, _list);
    tile->setObjectName(QStringLiteral("template_") + t.id);
    // The template is captured by value, because the list it comes from may be replaced before the
    // tap.
    connect(tile, &QAbstractButton::clicked, this, [this, t] { emit chosen(TemplatePickerResult{t}); });
    _listLayout->addWidget(tile);
  }
  // Keeps a short list at the top instead of spreading its rows over the height.
  _listLayout->addStretch(1);
}

// The ids come in the order of the rows, without manual entry, and the list is empty when the
// state has no value to give.
QStringList TemplatePickerSheet::shownTemplateIds() const {
  QStringList ids;
  const AsyncValue<QList<PasswordTemplate>>& state = _watch->filtered->state();
  if (const QList<PasswordTemplate>* list = state.valueOrNull()) {
    for (const PasswordTemplate& t : *list) ids.append(t.id);
  }
  return ids;
}

void TemplatePickerSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change event can arrive while the constructor is still running. The list layout is created
  // after the chip layout, so once it exists both rebuilds have what they need. They are needed
  // because tiles, icons and labels took their colours when they were made.
  if (isThemeChange(event->type()) && _listLayout) {
    rebuildChips();
    rebuildList();
  }
}

// Draws nothing, which leaves the surface behind the widget visible.
void TemplatePickerSheet::paintEvent(QPaintEvent*) {}

QCoro::Task<std::optional<TemplatePickerResult>> TemplatePickerSheet::show(QWidget* context) {
  auto* sheet = new TemplatePickerSheet;
  ui::SheetRoute* route = ui::SheetHost::showModalBottomSheet(context, sheet, pickerSheetOptions(context, 0.85, 0.5, 0.95));
  // Shared by the handler and the coroutine, so the value stays valid while the coroutine is
  // suspended, whatever happens to the sheet.
  auto picked = std::make_shared<std::optional<TemplatePickerResult>>();
  // The route is the context object of the connection, which therefore ends with it. The pick is
  // stored before closing, since closing is what lets the coroutine go on and read it.
  QObject::connect(sheet, &TemplatePickerSheet::chosen, route, [route, picked](const TemplatePickerResult& result) {
    *picked = result;
    route->close(QVariant(true));
  });
  QObject::connect(sheet, &TemplatePickerSheet::cancelRequested, route, [route] { route->close(); });
  // Held in a local, so the result object outlives the route during the wait.
  const std::shared_ptr<ui::RouteResult> result = route->result();
  const QVariant value = co_await result;
  // Cancelling closes without a value, and an invalid QVariant converts to false. Only the handler
  // for a choice passes true, so *picked is filled whenever the last line is reached.
  if (!value.toBool()) co_return std::nullopt;
  co_return *picked;
}

}  // namespace kv
