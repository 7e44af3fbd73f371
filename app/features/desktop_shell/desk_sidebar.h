#pragma once

// The left column of the vault mode: the vault header, all items, the types, the tags, the four findings, and
// at its foot the trash entry and the sync box. It keeps no state and is rebuilt with the shell.

#include <QAbstractButton>
#include <QColor>
#include <QScrollArea>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/tag_facets.h"

class QLabel;
class QVBoxLayout;

namespace kv {

class DeskSyncBox;
class VaultDesktopHost;

// One entry; its state only tracks the pointer.
class DeskSideItem final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Family { danger, warning };
  struct Spec {
    QString icon;
    std::optional<QColor> dotColor;
    QString label;
    std::optional<int> count;
    std::optional<int> alert;
    Family alertFamily = Family::danger;
    bool selected = false;
    bool disabled = false;
    bool checked = false;
    // An item glyph in place of a named icon (the types).
    std::optional<ItemGlyph> glyph;
    bool operator==(const Spec&) const = default;
  };
  explicit DeskSideItem(Spec spec, QWidget* parent = nullptr);
  const Spec& spec() const { return spec_; }
  // Repaints only when something it draws changed.
  void setSpec(Spec spec);
  QSize sizeHint() const override { return {200, 30}; }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Spec spec_;
  bool hovered_ = false;
};

struct DeskSidebarInput {
  DeskView view;
  std::optional<DeskTags> tags;
  std::optional<TagFacets> facets;
  QStringList selectedTags;
  DeskHealth health;
  bool trashOpen = false;
  DeskSyncState sync;
};

class DeskSidebar final : public QWidget {
  Q_OBJECT

 public:
  explicit DeskSidebar(const VaultDesktopHost& host, QWidget* parent = nullptr);
  void setInput(const DeskSidebarInput& input);

  std::function<void(const QString& key)> onToggleTag;
  std::function<void(DeskView)> onSetView;
  std::function<void()> onOpenTrash;
  std::function<void()> onOpenSettings;
  // The entries above the foot; the trash entry and the sync box stay below them whatever the height.
  QScrollArea* entries() const { return scroll_; }
  // Counts the host's items by type when the counts are not of its current list; true when it counted.
  bool countTypes();

 private:
  // One line of the column: a section header (title, no spec) or an entry.
  struct Line {
    QString key;
    QString header;
    DeskSideItem::Spec spec;
    std::function<void()> tap;
  };
  void _build(const QList<Line>& lines);
  const VaultDesktopHost& host_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* foot_ = nullptr;
  QLabel* vaultName_ = nullptr;
  QLabel* vaultCount_ = nullptr;
  DeskSyncBox* sync_ = nullptr;
  // What the widgets show: the same keys and headers in the same order are updated in place.
  QStringList shape_;
  QList<DeskSideItem*> entries_;
  struct TypeCounts {
    std::uint64_t revision = 0;
    qsizetype size = -1;
    QHash<QString, int> counts;
  } typeCounts_;
};

}  // namespace kv
