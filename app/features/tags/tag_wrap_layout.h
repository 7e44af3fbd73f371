#pragma once

#include <QLayout>
#include <QList>

namespace kv {

// Lays its items out in rows left to right (right to left in a right-to-left layout), starting a new row
// when the next item would not fit; the height follows the width.
class TagWrapLayout final : public QLayout {
 public:
  TagWrapLayout(double spacingH, double spacingV, QWidget* parent = nullptr);
  ~TagWrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Removes and deletes every item and its widget.
  void clear();

 private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _spacingH;
  int _spacingV;
};

}  // namespace kv
