/*
 * Sizes a button by the largest of its own hint, the hint of the layout inside it and a fixed
 * floor, which limits the height only.
 */
#include "app/ui/parts/row_button.h"

#include <QLayout>

#include <algorithm>

namespace kv {

KvRowButton::KvRowButton(int minimumHeight, QWidget* parent) : QPushButton(parent), _floor(minimumHeight) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize KvRowButton::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  if (layout() != nullptr) size = size.expandedTo(layout()->totalSizeHint());
  size.setHeight(std::max(size.height(), _floor));
  return size;
}

QSize KvRowButton::minimumSizeHint() const {
  QSize size = QPushButton::minimumSizeHint();
  if (layout() != nullptr) size = size.expandedTo(layout()->totalMinimumSize());
  size.setHeight(std::max(size.height(), _floor));
  return size;
}

bool KvRowButton::hasHeightForWidth() const { return layout() != nullptr && layout()->hasHeightForWidth(); }

// With a floor of 56, labels that wrap to 72 give 72. Without a layout, inner is 0 and the other
// two values decide.
int KvRowButton::heightForWidth(int width) const {
  const int inner = layout() != nullptr ? layout()->totalHeightForWidth(width) : 0;
  return std::max({inner, sizeHint().height(), _floor});
}

}  // namespace kv
