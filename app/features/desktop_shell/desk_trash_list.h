#pragma once

// The trash view's list: one painted row per trashed item (check box, avatar, title, type and days left), so
// the widget count does not grow with the trash. The view passes the rows in; the list reports clicks.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

#include "app/services/trash_service.h"

namespace kv {

struct DeskTrashListInput {
  QList<TrashEntry> entries;
  QSet<QString> checked;
  std::optional<QString> selectedId;
  // The icon text read for an item, none when it has none or no read has ended.
  QHash<QString, std::optional<QString>> icons;
};

class DeskTrashModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { itemIdRole = Qt::UserRole + 1, checkedRole, selectedRole };

  using QAbstractListModel::QAbstractListModel;
  void setInput(DeskTrashListInput input);
  const DeskTrashListInput& input() const { return input_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  int rowOf(const QString& id) const;

 private:
  DeskTrashListInput input_;
  QHash<QString, int> rows_;
};

class DeskTrashDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kRowHeight = 58;

  DeskTrashDelegate(const DeskTrashModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The 30 x 30 click target of the row's check box.
  static QRect checkTarget(const QRect& row, Qt::LayoutDirection direction);

 private:
  QPixmap _avatar(const TrashEntry& entry, const std::optional<QString>& icon, bool dark) const;
  const DeskTrashModel& model_;
  mutable QHash<QString, QPixmap> avatars_;
};

class DeskTrashList final : public QListView {
  Q_OBJECT

 public:
  explicit DeskTrashList(QWidget* parent = nullptr);
  void setInput(DeskTrashListInput input);
  DeskTrashModel* trashModel() const { return model_; }
  // In the viewport; empty when the row is not shown.
  QRect rowRect(const QString& id) const;
  QRect checkRect(const QString& id) const;

  std::function<void(const QString& id)> onSelect;
  std::function<void(const QString& id)> onToggleCheck;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  DeskTrashModel* model_ = nullptr;
  std::optional<QString> pressedId_;
  // The current row's ring shows for a focus that came by keyboard.
  bool ring_ = false;
  friend class DeskTrashDelegate;
};

}  // namespace kv
