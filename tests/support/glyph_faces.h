#pragma once

// The faces that draw a text's glyphs when it is laid out on one line in a font, the faces Qt falls
// back to for letters the font itself lacks included.

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

namespace kv::test {

inline QStringList facesDrawing(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
  return faces;
}

}  // namespace kv::test
