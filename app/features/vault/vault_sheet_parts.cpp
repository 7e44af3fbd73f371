/*
 * Paints the row chevron, builds the section heading and empties a layout recursively, with no
 * state shared between the three.
 */
#include "app/features/vault/vault_sheet_parts.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"

namespace kv {

void paintForwardChevron(QPainter& painter, const QRectF& box, const QColor& color) {
  const QPointF c = box.center();
  const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
  // The sign of dx mirrors the shape: left to right the tip lies 2.5 right of the centre and both
  // ends 2.5 left of it, while right to left swaps the sides and gives "<".
  const double dx = rtl ? -2.5 : 2.5;
  QPainterPath path;
  path.moveTo(c.x() - dx, c.y() - 5);
  path.lineTo(c.x() + dx, c.y());
  path.lineTo(c.x() - dx, c.y() + 5);
  painter.save();
  painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

QLabel* sheetSectionHeader(const QString& text, QWidget* parent, double size) {
  auto* label = new QLabel(screenUpperCase(text, parent), parent);
  styleLabel(label, KvTypography::caption(std::nullopt).withSize(size).withWeight(600),
             KvThemeBuildContext::kv(parent).textSecondary());
  return label;
}

void clearSheetLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    // Deleting an item leaves its widget alive, hence deleteLater above. A nested layout is its
    // own item, so it has to be emptied before the delete below destroys it.
    if (QLayout* inner = item->layout()) clearSheetLayout(inner);
    delete item;
  }
}

}  // namespace kv
