#pragma once

// The list layout's column of items: a header with the view title, the count and the sort toggle, then one
// painted row per visible item (a model and a delegate: the widget count does not grow with the items),
// optionally led by the placeholder of an item being created. The shell passes everything in.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/vault_desktop_host.h"

class QKeyEvent;
class QLabel;
class QStackedWidget;

namespace kv {

class DeskButton;

struct DeskItemListInput {
  QString title;
  // The host's list (shared, not copied) and the rows of it shown, in display order.
  QList<VaultItem> source;
  QList<qsizetype> rows;
  QHash<QString, DeskItemFacts> facts;
  DeskHealth health;
  std::optional<DeskTags> tags;
  std::optional<QString> selectedId;
  bool pendingNew = false;
  bool sortByChanged = false;
  bool searching = false;
  bool compact = false;
};

class DeskItemListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { itemIdRole = Qt::UserRole + 1, titleRole, subtitleRole, flaggedRole, selectedRole, pendingRole };

  explicit DeskItemListModel(const VaultDesktopHost& host, QObject* parent = nullptr);
  ~DeskItemListModel() override;
  void setInput(const DeskItemListInput& input);
  const DeskItemListInput& input() const { return input_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The item of a row, none for the placeholder.
  const VaultItem* itemAt(int row) const;
  int rowOf(const QString& id) const;
  QString subtitleOf(const VaultItem& item) const;
  QList<DeskTag> tagsOf(const VaultItem& item) const;

 private:
  const VaultDesktopHost& host_;
  DeskItemListInput input_;
  QString localeName_;
  // Built on first use: a keystroke does not pay for it.
  mutable std::optional<QHash<QString, int>> rows_;
};

class DeskItemDelegate final : public QStyledItemDelegate {
 public:
  DeskItemDelegate(const VaultDesktopHost& host, const DeskItemListModel& model, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void dropCache() { avatars_.clear(); }

 private:
  QPixmap _avatar(const VaultItem& item, int size, bool dark) const;
  const VaultDesktopHost& host_;
  const DeskItemListModel& model_;
  mutable QHash<QString, QPixmap> avatars_;
};

class DeskItemList final : public QWidget {
  Q_OBJECT

 public:
  DeskItemList(VaultDesktopHost& host, QWidget* parent = nullptr);
  void setInput(const DeskItemListInput& input);

  std::function<void()> onSortToggle;
  std::function<void(const QString& id)> onSelect;
  std::function<void(const VaultItem&)> onCopyPassword, onCopyUsername, onKeepOnScreen, onShare, onTrash;

  QListView* view() const { return view_; }
  DeskItemListModel* model() const { return model_; }
  // The row's rectangle in the view, empty when not shown.
  QRect rowRect(const QString& id) const;
  // The row the keyboard is on while the list holds the focus; none otherwise.
  std::optional<QString> currentId() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _showMenu(const QPoint& globalPos, const VaultItem& item, bool byKeyboard = false);
  bool _onKey(QKeyEvent* event);
  void _setCurrent(int row);
  // Where the keyboard's row goes back to when the list takes the focus again.
  int _restoreRow() const;

  VaultDesktopHost& host_;
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  DeskButton* sort_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* empty_ = nullptr;
  QListView* view_ = nullptr;
  DeskItemListModel* model_ = nullptr;
  DeskItemDelegate* delegate_ = nullptr;
  // The current row's item while another control holds the focus: the row is not reported focused meanwhile.
  std::optional<QString> keptId_;
  // Its row then: a row that went (to the trash) leaves the keyboard where it stood, on the row that moved up.
  int keptRow_ = 0;
};

}  // namespace kv
