/*
 * Draws small marks by building one filled vector path for the requested glyph and painting it in
 * a single colour. Lines are first turned into outline areas, so that shapes can be joined with or
 * cut out of one another before anything reaches the painter. Paths are built afresh on each paint
 * in a 24-unit coordinate space, and the painting function maps that space onto the caller's box.
 * Nothing is kept between calls.
 */
#include "app/ui/parts/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

#include <algorithm>

namespace kv {
namespace {

// Every glyph is designed on a 24 × 24 grid.
QPainterPath stroked(const QPainterPath& path, double width) {
  // Returns the area a pen of this width would cover, not a line. Painting uses a brush and no
  // pen, so a bare line would leave no mark, and cutting a symbol out of a shape needs an area as
  // well.
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path);
}

QPainterPath line(QPointF a, QPointF b) {
  QPainterPath p(a);
  p.lineTo(b);
  return p;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  // Reads the first point without a check, so the list must hold at least one.
  QPainterPath p(*points.begin());
  for (auto it = points.begin() + 1; it != points.end(); ++it) p.lineTo(*it);
  return p;
}

QPainterPath dot(QPointF centre, double radius) {
  QPainterPath p;
  p.addEllipse(centre, radius, radius);
  return p;
}

QPainterPath circle() { return dot({12, 12}, 10); }

QPainterPath exclamation(double top, double bottom, double dotY) {
  return stroked(line({12, top}, {12, bottom}), 2.4).united(dot({12, dotY}, 1.35));
}

QPainterPath glyphPath(KvGlyph glyph) {
  switch (glyph) {
    case KvGlyph::checkCircle:
      return circle().subtracted(stroked(polyline({{7.2, 12.4}, {10.6, 15.8}, {16.9, 9.2}}), 2.3));
    case KvGlyph::errorCircle:
      return circle().subtracted(exclamation(6.8, 13.2, 16.9));
    case KvGlyph::warningTriangle: {
      // The path returns to its first point so that all three sides are drawn. The stroke covers
      // only a band along the edges, 1.1 to either side, and rounds the corners; the plain
      // triangle united with it below fills the middle.
      QPainterPath triangle = stroked(polyline({{12, 3.2}, {21.6, 19.9}, {2.4, 19.9}, {12, 3.2}}), 2.2);
      QPainterPath fill(QPointF(12, 3.2));
      fill.lineTo(21.6, 19.9);
      fill.lineTo(2.4, 19.9);
      fill.closeSubpath();
      return triangle.united(fill).subtracted(exclamation(9.4, 13.8, 16.9));
    }
    case KvGlyph::dangerOctagon: {
      QPainterPath octagon;
      for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right instead of
        // corners. The first corner lands at about (21.8, 16.1).
        const double angle = qDegreesToRadians(22.5 + 45.0 * i);
        const QPointF p(12 + 10.6 * std::cos(angle), 12 + 10.6 * std::sin(angle));
        if (i == 0) octagon.moveTo(p); else octagon.lineTo(p);
      }
      octagon.closeSubpath();
      QPainterPath cross = stroked(line({8.6, 8.6}, {15.4, 15.4}), 2.3);
      cross = cross.united(stroked(line({15.4, 8.6}, {8.6, 15.4}), 2.3));
      return octagon.subtracted(cross);
    }
    case KvGlyph::infoCircle:
      return circle().subtracted(stroked(line({12, 11}, {12, 17}), 2.4).united(dot({12, 7.4}, 1.35)));
    case KvGlyph::close:
      return stroked(line({6.5, 6.5}, {17.5, 17.5}), 2.1).united(stroked(line({17.5, 6.5}, {6.5, 17.5}), 2.1));
    case KvGlyph::search: {
      QPainterPath lens;
      lens.addEllipse(QPointF(10.2, 10.2), 6, 6);
      // The handle starts inside the ring's band so the two join without a gap: (14.8, 14.8) is
      // about 6.5 from the lens centre, and the ring covers 4.95 to 7.05.
      return stroked(lens, 2.1).united(stroked(line({14.8, 14.8}, {20, 20}), 2.5));
    }
    case KvGlyph::copy: {
      QPainterPath front;
      front.addRoundedRect(QRectF(8.5, 7.5, 11, 13.5), 2.2, 2.2);
      QPainterPath back;
      back.addRoundedRect(QRectF(4.5, 3, 11, 13.5), 2.2, 2.2);
      QPainterPath frontArea;
      // Larger than the front sheet by 1.1 on each side, while that sheet's stroke reaches out
      // only 0.95. Cutting this area from the back sheet hides its covered part and leaves a thin
      // gap between the two.
      frontArea.addRoundedRect(QRectF(7.4, 6.4, 13.2, 15.7), 3, 3);
      return stroked(front, 1.9).united(stroked(back, 1.9).subtracted(frontArea));
    }
    case KvGlyph::check:
      return stroked(polyline({{5.2, 12.6}, {9.8, 17.2}, {19, 7.4}}), 2.5);
    case KvGlyph::shield: {
      QPainterPath p(QPointF(12, 2));
      p.lineTo(20, 5.2);
      p.lineTo(20, 11);
      p.cubicTo(20, 16.2, 16.6, 20.4, 12, 22);
      p.cubicTo(7.4, 20.4, 4, 16.2, 4, 11);
      p.lineTo(4, 5.2);
      p.closeSubpath();
      return p.subtracted(stroked(polyline({{8.6, 12.2}, {11.1, 14.7}, {15.6, 9.8}}), 2));
    }
    case KvGlyph::creditCard: {
      QPainterPath card;
      card.addRoundedRect(QRectF(2, 5, 20, 14), 2.6, 2.6);
      QPainterPath cutouts;
      cutouts.addRect(QRectF(2, 8.4, 20, 2.6));
      cutouts.addRoundedRect(QRectF(5, 14.2, 6, 1.8), 0.9, 0.9);
      return card.subtracted(cutouts);
    }
  }
  return {};
}

}  // namespace

void paintGlyph(QPainter& painter, KvGlyph glyph, const QRectF& box, const QColor& color) {
  const double side = std::min(box.width(), box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Moving comes before scaling so that the offset counts in the box's own units. A box 40 wide
  // and 20 high gives a side of 20, a shift of 10 to the right and a scale of 20/24.
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(glyphPath(glyph));
  painter.restore();
}

}  // namespace kv
