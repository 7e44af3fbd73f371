#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kv {

// The small marks of the shared parts, drawn as vectors so they look the same on every machine. Filled marks
// have their symbol cut out, so the surface beneath shows through it.
enum class KvGlyph {
  checkCircle,      // check mark in a filled circle
  errorCircle,      // exclamation mark in a filled circle
  warningTriangle,  // exclamation mark in a filled triangle
  dangerOctagon,    // cross in a filled octagon
  infoCircle,       // letter i in a filled circle
  close,            // cross
  search,           // magnifier
  copy,             // two overlapping sheets
  check,            // check mark
  shield,           // filled shield
  creditCard,       // filled card with its stripe
};

// Paints the glyph centred in a square of `size` inside `box`.
void paintGlyph(QPainter& painter, KvGlyph glyph, const QRectF& box, const QColor& color);

}  // namespace kv
