/*
 * Centres a widget between two spacers of stretch 0; the widget alone has a stretch, so it grows
 * first and the spacers share what lies beyond its maximum width.
 */
#include "app/ui/parts/centred_row.h"

#include <QBoxLayout>
#include <QWidget>

namespace kv {

void addCentred(QBoxLayout* column, QWidget* widget, int stretch) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(0);
  row->addWidget(widget, 1);
  row->addStretch(0);
  column->addLayout(row, stretch);
}

}  // namespace kv
