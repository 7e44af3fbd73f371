#pragma once

class QBoxLayout;
class QWidget;

namespace kv {

// Adds `widget` to `column` centred across its width, as wide as the column allows up to the widget's maximum
// width. Unlike an alignment flag, this keeps the height that wrapped texts inside need at the width they get.
void addCentred(QBoxLayout* column, QWidget* widget, int stretch = 0);

}  // namespace kv
