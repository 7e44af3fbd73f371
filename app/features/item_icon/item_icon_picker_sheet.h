#pragma once

#include "app/models/item_glyph.h"
#include "app/models/password_template.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;

namespace kv {

class ItemAvatar;

// What the host hands to the icon picker. onApply gets the whole new choice (icon text or none, colour)
// after every pick.
struct ItemIconPickerParams {
  QString title;
  std::optional<QString> icon;
  std::uint32_t color = 0;
  ItemGlyph fallbackGlyph = ItemGlyph::key;
  std::optional<PasswordTemplate> logoTemplate;
  std::optional<PasswordTemplate> suggestedTemplate;
  std::function<void(const std::optional<QString>& icon, std::uint32_t color)> onApply;
};

enum class ItemIconTab { color = 0, symbols = 1, brands = 2 };

// The 20 colour swatches, in order (position 1 to 20).
const QList<std::uint32_t>& itemIconSwatches();
// The tab the picker opens on: brands for a brand icon, symbols for a symbol icon, else colour.
ItemIconTab initialItemIconTab(const std::optional<QString>& icon);

struct ItemIconBrand {
  QString file;
  QString name;
  bool operator==(const ItemIconBrand&) const = default;
};
// The brand logo set as (file, name), sorted by name compared lower-cased, kept when the search text (trimmed,
// lower-cased, spaces removed) is empty or found in the name (lower-cased, spaces removed) or the file name.
QList<ItemIconBrand> itemIconBrands(const QString& search,
                                    const std::optional<QList<PasswordTemplate>>& templates = std::nullopt);

// The content of the icon picker. Every pick applies at once; there is no cancel.
class ItemIconPickerSheet final : public QWidget {
  Q_OBJECT

 public:
  explicit ItemIconPickerSheet(ItemIconPickerParams params, QWidget* parent = nullptr);
  ~ItemIconPickerSheet() override;

  const std::optional<QString>& icon() const { return _icon; }
  std::uint32_t color() const { return _color; }
  ItemIconTab currentTab() const;
  void setCurrentTab(ItemIconTab tab);
  void setBrandSearch(const QString& text);

  // Parts, by the object names of their controls ("item_icon_done", "item_icon_default", "item_icon_preview",
  // "item_icon_tab_*", "item_icon_color_<0..19>", "item_icon_sym_<id>", "item_icon_brand_search",
  // "item_icon_brand_<file>", "item_icon_brand_suggested", "item_icon_symbols_grid", "item_icon_brands_grid").
  QAbstractButton* doneButton() const { return _done; }
  QAbstractButton* defaultChip() const { return _defaultChip; }
  ItemAvatar* preview() const { return _preview; }
  QAbstractButton* tabButton(ItemIconTab tab) const;
  QLineEdit* brandSearchField() const { return _brandSearch; }
  QLabel* noBrandResultsLabel() const { return _noBrands; }  // "item_icon_no_brands"

 signals:
  void doneRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _apply(std::uint32_t color, const std::optional<QString>& icon);
  void _pickBrand(const QString& file);
  void _buildBrands();
  QWidget* buildColors();
  QWidget* buildSymbols();
  QWidget* buildBrandsPage();
  void rebuildSymbolTiles();
  void rebuildPreview();
  void refreshSelection();
  void templatesLoaded();

  ItemIconPickerParams _params;
  std::optional<QString> _icon;
  std::uint32_t _color;
  QString _brandQuery;

  QAbstractButton* _done = nullptr;
  QAbstractButton* _defaultChip = nullptr;
  QWidget* _previewSlot = nullptr;
  ItemAvatar* _preview = nullptr;
  QLabel* _previewTitle = nullptr;
  QAbstractButton* _tabButtons[3] = {nullptr, nullptr, nullptr};
  QStackedWidget* _pages = nullptr;
  QWidget* _symbolsGrid = nullptr;
  QWidget* _brandsBody = nullptr;
  QLineEdit* _brandSearch = nullptr;
  QScrollArea* _brandScroll = nullptr;
  QLabel* _noBrands = nullptr;
};

// Opens the picker as a bottom sheet (at most 650 wide) over the calling screen; completes when it closes.
QCoro::Task<void> showItemIconPicker(QWidget* context, ItemIconPickerParams params);

}  // namespace kv
