/*
 * Shows the item categories as tiles in captioned cards, one card for each preset group that has
 * entries, and hands back the id of the tile the user picks. The static show() builds the sheet,
 * opens it on a modal route and waits for the route's result. A tile click emits chosen and the
 * close button emits closeRequested; show() turns both into closing that route, so the widget
 * itself needs no knowledge of its host. Texts, colours and the selection mark are settled once
 * during construction and are not refreshed later.
 */
#include "app/features/vault/category_picker_sheet.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"
#include "platform/ui/accessibility.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kv {

namespace {

// The order here is the order of the cards on screen. Each string is also the lookup key for the
// presets and the suffix of the group's object names.
const QStringList& pickerGroups() {
  static const QStringList groups{QStringLiteral("basic"), QStringLiteral("finance"), QStringLiteral("network")};
  return groups;
}

}  // namespace

CategoryPickerSheet::CategoryPickerSheet(std::optional<QString> selectedId, QWidget* parent)
    : QWidget(parent), _selectedId(std::move(selectedId)) {
  setObjectName(QStringLiteral("category_picker"));
  // Must come after _selectedId is set, since build() reads it to decide which tile gets the check
  // mark.
  build();
}

void CategoryPickerSheet::build() {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const CatalogueLookup lookup = catalogueLookupOf(l10n);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const bool dark = kv.dark();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  _close = addPickerHeader(column, this, l10n.selectCategory(), QStringLiteral("category_picker_title"),
                           standardButtonLabel(QDialogButtonBox::Close), QStringLiteral("category_picker_close"));
  connect(_close, &QAbstractButton::clicked, this, &CategoryPickerSheet::closeRequested);

  auto* scroll = transparentScrollArea(this, QStringLiteral("category_picker_scroll"));
  auto* body = new QWidget(scroll);
  auto* groups = new QVBoxLayout(body);
  groups->setContentsMargins(16, 4, 16, 24);
  groups->setSpacing(6);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  for (const QString& group : pickerGroups()) {
    const QList<CategoryPreset> presets = CategoryPresets::byGroup(group);
    // A group without presets gets neither a caption nor an empty card.
    if (presets.isEmpty()) continue;
    auto* caption = new QLabel(screenUpperCase(lookupGroupLabel(lookup, group), body), body);
    caption->setObjectName(QStringLiteral("category_group_") + group);
    caption->setContentsMargins(4, 12, 4, 2);
    ui::markHeading(caption);
    styleLabel(caption, KvTypography::caption(kv.textSecondary()), kv.textSecondary());
    groups->addWidget(caption);

    auto* card = new PickerCard(body);
    card->setObjectName(QStringLiteral("category_card_") + group);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < presets.size(); ++i) {
      const CategoryPreset& preset = presets[i];
      auto* square = new QLabel;
      square->setFixedSize(32, 32);
      square->setAlignment(Qt::AlignCenter);
      square->setPixmap(itemGlyphIcon(preset.icon, 18, Qt::white).pixmap(QSize(18, 18)));
      // HexArgb keeps the alpha of the preset colour in the style sheet: 0xFF336699 becomes
      // "#ff336699".
      square->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                                .arg(QColor::fromRgba(dark ? preset.color.dark : preset.color.light)
                                         .name(QColor::HexArgb)));
      // With no selection, or with an id that matches no preset, no tile is marked.
      const bool checked = _selectedId && *_selectedId == preset.id;
      QLabel* mark = nullptr;
      if (checked) {
        mark = new QLabel;
        mark->setObjectName(QStringLiteral("category_check"));
        mark->setPixmap(MaterialIcons::icon(u"check", 20, kv.accent()).pixmap(QSize(20, 20)));
        mark->setFixedSize(20, 20);
      }
      auto* tile = new PickerTile(square, lookupCategoryPresetTitle(lookup, preset.titleKey), QString(), mark, false,
                                  card);
      tile->setObjectName(QStringLiteral("category_tile_") + preset.id);
      tile->setProperty("selectedTile", checked);
      ui::setAccessibleRole(tile, QAccessible::Button);
      ui::setAccessibleSelected(tile, checked);
      // The lambda runs long after this loop, when preset and the list it refers to are gone, so
      // it holds its own copy of the id.
      const QString id = preset.id;
      connect(tile, &QAbstractButton::clicked, this, [this, id] { emit chosen(id); });
      rows->addWidget(tile);
      // Dividers go between tiles only: three presets get two.
      if (i + 1 < presets.size()) rows->addWidget(pickerDivider(card, 64));
    }
    groups->addWidget(card);
  }
  // Takes up spare height, so that the cards stay at the top of a tall sheet.
  groups->addStretch(1);
}

// Searches the whole child tree by object name; null when no preset has this id.
QAbstractButton* CategoryPickerSheet::tile(const QString& id) const {
  return findChild<QAbstractButton*>(QStringLiteral("category_tile_") + id);
}

void CategoryPickerSheet::changeEvent(QEvent* event) { QWidget::changeEvent(event); }

void CategoryPickerSheet::paintEvent(QPaintEvent*) {}

QCoro::Task<std::optional<QString>> CategoryPickerSheet::show(QWidget* context, std::optional<QString> selectedId) {
  auto* sheet = new CategoryPickerSheet(std::move(selectedId));
  ui::SheetRoute* route =
      ui::SheetHost::showModalBottomSheet(context, sheet, pickerSheetOptions(context, 0.75, 0.4, 0.95));
  // The route is the context object of both connections, so they end with it and cannot call a
  // destroyed route.
  QObject::connect(sheet, &CategoryPickerSheet::chosen, route, [route](const QString& id) { route->close(id); });
  QObject::connect(sheet, &CategoryPickerSheet::closeRequested, route, [route] { route->close(); });
  // Held by the coroutine itself, so the result stays alive while it waits, whatever becomes of
  // the route.
  const std::shared_ptr<ui::RouteResult> result = route->result();
  const QVariant value = co_await result;
  // Anything but a string, as after a close without a value, counts as no choice.
  if (value.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return value.toString();
}

}  // namespace kv
