#pragma once

#include <QLayout>
#include <QList>

namespace kv {

// The buttons of a dialog: side by side at the trailing edge while their full labels fit the width, stacked one
// under the other otherwise (the last added, the confirming one, on top), each at its full label width, so a
// long translation never cuts a label short. The height follows the width.
class DialogButtonLayout final : public QLayout {
 public:
  explicit DialogButtonLayout(int spacing = 8);
  ~DialogButtonLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(_items.size()); }
  QLayoutItem* itemAt(int index) const override { return _items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // True when the buttons need more than `width` side by side.
  bool stacksAt(int width) const;

 private:
  int place(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> shown() const;

  QList<QLayoutItem*> _items;
  int _spacing;
};

}  // namespace kv
