#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kv::ui {

// The size of `text` laid out on one line in `font`, as it is drawn: where the font lacks the text's letters the
// face Qt falls back to sets the line's height, and Urdu's Nastaliq stands far taller than the font's own metrics
// say; joined letters advance otherwise than the sum of their single advances. Never less than the font's own.
inline QSizeF lineSizeOf(const QString& text, const QFont& font) {
  const QFontMetricsF fm(font);
  QSizeF size(fm.horizontalAdvance(text), fm.height());
  if (text.isEmpty()) return size;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(1 << 20);
    size = size.expandedTo(QSizeF(line.naturalTextWidth(), line.height()));
  }
  layout.endLayout();
  return size;
}

inline int lineHeightOf(const QString& text, const QFont& font) {
  return int(std::ceil(lineSizeOf(text, font).height()));
}

inline double lineWidthOf(const QString& text, const QFont& font) { return lineSizeOf(text, font).width(); }

// A one-line field at least as high as its text's and its placeholder's lines need in the faces that draw them: its
// own hint goes by the font's metrics alone. Call once both texts are set.
inline void holdWholeLine(QLineEdit* edit) {
  edit->ensurePolished();
  const QFont font = edit->font();
  const int need = std::max(lineHeightOf(edit->text(), font), lineHeightOf(edit->placeholderText(), font));
  const int hint = edit->sizeHint().height();
  edit->setMinimumHeight(std::max(hint, hint - QFontMetrics(font).height() + need));
}

}  // namespace kv::ui
