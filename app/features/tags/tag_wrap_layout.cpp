/*
 * Arranges items in wrapping rows, so that the height depends on the width. The same routine,
 * place, measures for heightForWidth and positions for setGeometry, which keeps both in agreement
 * on where rows break. The layout owns its items until takeAt hands one over.
 */
#include "app/features/tags/tag_wrap_layout.h"

#include <QWidget>

#include <cmath>

namespace kv {

TagWrapLayout::TagWrapLayout(double spacingH, double spacingV, QWidget* parent)
    : QLayout(parent),
      _spacingH(static_cast<int>(std::lround(spacingH))),
      _spacingV(static_cast<int>(std::lround(spacingV))) {
  setContentsMargins(0, 0, 0, 0);
}

TagWrapLayout::~TagWrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TagWrapLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* TagWrapLayout::takeAt(int index) {
  // Null past the end is what stops the loops in the destructor and in clear.
  if (index < 0 || index >= _items.size()) return nullptr;
  return _items.takeAt(index);
}

void TagWrapLayout::clear() {
  while (QLayoutItem* item = takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deleting a layout item leaves its widget alive, so the widget is disposed of separately,
      // and later, in case one of its own handlers is running.
      widget->deleteLater();
    }
    delete item;
  }
  invalidate();
}

int TagWrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize TagWrapLayout::sizeHint() const { return minimumSize(); }

QSize TagWrapLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void TagWrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int TagWrapLayout::place(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
  int x = 0;
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // With width 100, spacing 8 and items of 40, 40 and 30, the third would start at 96 and end at
    // 126, so it wraps. The x > 0 test keeps an item wider than the area from leaving an empty row
    // above it.
    if (x > 0 && x + hint.width() > area.width()) {
      x = 0;
      y += rowHeight + _spacingV;
      rowHeight = 0;
    }
    if (apply) {
      // QRect::right() is the last pixel inside the rectangle, hence the + 1.
      const int left = rtl ? area.right() + 1 - x - hint.width() : area.x() + x;
      item->setGeometry(QRect(QPoint(left, y), hint));
    }
    x += hint.width() + _spacingH;
    rowHeight = std::max(rowHeight, hint.height());
  }
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace kv
