#pragma once

// Small parts that the list's sheets and the tag pages share: the forward chevron of list rows, the upper-case
// section heading and the emptying of a content layout that is built again.

#include <QColor>
#include <QRectF>
#include <QString>

class QLabel;
class QLayout;
class QPainter;
class QWidget;

namespace kv {

// A thin ">" centred in box.
void paintForwardChevron(QPainter& painter, const QRectF& box, const QColor& color);

// The heading of a section: the text upper-cased, semibold caption in the secondary colour.
QLabel* sheetSectionHeader(const QString& text, QWidget* parent, double size = 12);

// Takes every item out of layout (nested layouts included); their widgets are hidden and deleted later, so a
// rebuild started from one of them is safe.
void clearSheetLayout(QLayout* layout);

}  // namespace kv
