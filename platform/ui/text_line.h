#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kv::ui {

// The hinting the desktop shell's fonts ask for. With lighter hinting Qt lays a line out in fractional advances that change
// once its glyphs have been drawn (Urdu's Nastaliq by a few pixels), so a size measured before the first paint
// would not hold the same text drawn after it; full hinting keeps a line's width the same before and after.
inline constexpr QFont::HintingPreference kStableTextHinting = QFont::PreferFullHinting;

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

// `text` shortened with "…" until its line, as drawn, fits `width`: the font metrics' own elision goes by single
// advances, and joined letters (Urdu's Nastaliq most) come out wider than those.
inline QString elidedToFit(const QString& text, const QFont& font, int width) {
  const QFontMetricsF fm(font);
  // As a label measures its one line: the ink's extent, a swash reaching past the last advance included.
  const auto drawn = [&](const QString& line) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, 1 << 20, 1 << 16), Qt::TextSingleLine, line).width();
  };
  QString shown = fm.elidedText(text, Qt::ElideRight, width);
  for (double room = width; room > 0 && drawn(shown) > width;) {
    room -= std::max(1, drawn(shown) - width);
    shown = fm.elidedText(text, Qt::ElideRight, room);
  }
  return shown;
}

// `text` that a wrapping label breaks only at its spaces: Japanese and Chinese lines otherwise break between any
// two ideographs or kana, inside a word ("100 点満" / "点"). A word joiner (U+2060, invisible, transparent to
// joining) stands between two letters of which one is such a letter.
inline QString breakingOnlyAtSpaces(const QString& text) {
  const auto breaksAnywhere = [](QChar c) {
    switch (c.script()) {
      case QChar::Script_Han:
      case QChar::Script_Hiragana:
      case QChar::Script_Katakana:
      case QChar::Script_Bopomofo:
        return true;
      default:
        // CJK punctuation, full-width forms and the prolonged sound mark are Common.
        return (c.unicode() >= 0x3000 && c.unicode() <= 0x303F) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF) ||
               c.unicode() == 0x30FC;
    }
  };
  QString out;
  out.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i > 0 && !text[i - 1].isSpace() && !text[i].isSpace() && !text[i].isLowSurrogate() &&
        (breaksAnywhere(text[i - 1]) || breaksAnywhere(text[i]))) {
      out += QChar(0x2060);
    }
    out += text[i];
  }
  return out;
}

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
