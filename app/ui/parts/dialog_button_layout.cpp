/*
 * Places a dialog's buttons in a row or a stack, depending on whether their size hints fit the
 * width. place() does the work for both callers: setGeometry() lets it move the items, while
 * heightForWidth() runs it with apply off to learn the height. stacksAt() makes the choice from
 * shown(), so hidden buttons take neither room nor spacing.
 */
#include "app/ui/parts/dialog_button_layout.h"

#include <QWidget>

#include <algorithm>

namespace kv {

DialogButtonLayout::DialogButtonLayout(int spacing) : _spacing(spacing) { setContentsMargins(0, 0, 0, 0); }

// The layout owns its items and takeAt() returns null once none are left; the buttons themselves
// belong to their parent widget.
DialogButtonLayout::~DialogButtonLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void DialogButtonLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* DialogButtonLayout::takeAt(int index) {
  if (index < 0 || index >= _items.size()) return nullptr;
  return _items.takeAt(index);
}

QList<QLayoutItem*> DialogButtonLayout::shown() const {
  QList<QLayoutItem*> out;
  for (QLayoutItem* item : _items) {
    if (!item->isEmpty()) out << item;
  }
  return out;
}

QSize DialogButtonLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : shown()) {
    const QSize hint = item->sizeHint();
    width += (width > 0 ? _spacing : 0) + hint.width();
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// Stacked, the widest label is all the row needs.
QSize DialogButtonLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : shown()) size = size.expandedTo(item->sizeHint());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Both widths include the margins. Buttons of 80 and 90 with spacing 8 need 178, so they stack at
// 177 but not at 178. A lone button never stacks.
bool DialogButtonLayout::stacksAt(int width) const { return shown().size() > 1 && sizeHint().width() > width; }

void DialogButtonLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int DialogButtonLayout::place(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const bool rtl = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
  const QList<QLayoutItem*> items = shown();
  // `right` is the edge just past the button. In right-to-left it is mirrored: in an area 200 wide
  // starting at 0, right = 200 gives x = 0.
  const auto atTrailingEdge = [&](int right, QSize size) {
    return rtl ? area.x() + (area.right() + 1 - right) : right - size.width();
  };
  if (!stacksAt(rect.width())) {
    int height = 0;
    int right = area.right() + 1;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      const QSize hint = (*it)->sizeHint();
      if (apply) (*it)->setGeometry(QRect(QPoint(atTrailingEdge(right, hint), area.y()), hint));
      right -= hint.width() + _spacing;
      height = std::max(height, hint.height());
    }
    return height + m.top() + m.bottom();
  }
  int y = area.y();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // Only the width is capped, for a label wider than the whole area.
    const QSize hint((*it)->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX)).width(),
                     (*it)->sizeHint().height());
    if (apply) (*it)->setGeometry(QRect(QPoint(atTrailingEdge(area.right() + 1, hint), y), hint));
    y += hint.height() + _spacing;
  }
  // The loop adds a spacing after the last button too, which is taken off again: two of 32 with
  // spacing 8 give 72.
  return y - _spacing - area.y() + m.top() + m.bottom();
}

}  // namespace kv
