#pragma once

// The narrow list's "Filter and sort" sheet: the search text, the way into the health sheet and into
// selection mode, the sort order and the tag filter with its facet counts.

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/ui/parts/contrast.h"
#include "app/features/vault/tag_facets.h"
#include "app/services/tag_service.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QVariantAnimation;

namespace kv {

class VaultListState;
class VaultSortNotifier;
class VaultTagFilterNotifier;
enum class KvGlyph;

// What the vault list lends the sheet while it is open.
struct VaultFilterSheetHost {
  // The loaded items, their index and the tag catalogue.
  VaultListState* list = nullptr;
  std::function<QString()> searchQuery;
  // Sets the list's search text at once (the list refilters as the user types).
  std::function<void(const QString&)> setSearchQuery;
  std::function<bool()> selecting;
  // Run after the sheet has closed.
  std::function<void()> startSelection;
  std::function<void()> openHealth;
  // The list's filter state and the stored tag definitions; none: the root scope's.
  std::shared_ptr<VaultTagFilterNotifier> tagFilter;
  std::shared_ptr<VaultSortNotifier> sort;
  std::shared_ptr<VaultTagDefinitionsNotifier> tagDefinitions;
};

// The plain row of the sheet: an icon tile (accent-filled when selected), the label (semibold when selected)
// and at its end a check mark when selected, else a chevron when asked for. The whole row is the tap target.
class VaultFilterTile final : public QAbstractButton {
  Q_OBJECT

 public:
  VaultFilterTile(KvGlyph icon, bool selected, QString label, std::function<void()> onTap,
                  const QString& identifier = {}, bool chevron = false, QWidget* parent = nullptr);

  bool selected() const { return _selected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KvGlyph _icon;
  bool _selected;
  QString _label;
  bool _chevron;
};

// The row of one tag: its dot on a tinted square, the label, and while enabled the count (and a check mark
// when selected). A disabled tile shows no count and ignores taps.
class TagFilterTile final : public QAbstractButton {
  Q_OBJECT

 public:
  TagFilterTile(QString label, Argb color, bool selected, bool enabled, int count, std::function<void()> onTap,
                QWidget* parent = nullptr);

  bool selected() const { return _selected; }
  int count() const { return _count; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _label;
  Argb _color;
  bool _selected;
  int _count;
};

class VaultFilterSheet final : public QWidget {
  Q_OBJECT

 public:
  explicit VaultFilterSheet(VaultFilterSheetHost host, QWidget* parent = nullptr);
  ~VaultFilterSheet() override;

  // The facets of the list's searched items for the current tag selection.
  TagFacets facets() const;
  QLineEdit* searchField() const { return _search; }
  // The search field's frame and icon take their highlight over this time while the search text turns
  // non-blank, and lose it again as it turns blank.
  static constexpr int kSearchHighlightMs = 180;
  // How far the highlight is, 0 (none) to 1 (full), and the animation that moves it.
  double searchHighlight() const { return _searchHighlightValue; }
  QVariantAnimation* searchHighlightAnimation() const { return _highlight; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void updateSearchParts();
  void setSearchHighlight(double t);
  // Closes the sheet, then runs then.
  void closeThen(std::function<void()> then);

  VaultFilterSheetHost _host;
  QPointer<VaultListState> _list;
  QLineEdit* _search = nullptr;
  QWidget* _searchIcon = nullptr;
  QWidget* _searchFrame = nullptr;
  QVariantAnimation* _highlight = nullptr;
  double _searchHighlightValue = 0;
  QWidget* _clear = nullptr;
  QLabel* _title = nullptr;
  QLabel* _searchHeader = nullptr;
  QAbstractButton* _ok = nullptr;
  QWidget* _body = nullptr;
  QVBoxLayout* _bodyLayout = nullptr;
};

// Opens the sheet over context's window; ends when it closes.
QCoro::Task<> showVaultFilterSheet(QWidget* context, VaultFilterSheetHost host);

}  // namespace kv
