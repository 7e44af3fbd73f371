#pragma once

// Where the characters of a text stand on the screen once Qt's bidirectional layout has placed them.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <utility>

namespace kv::test {

// `layout` laid out as one line in `direction`: its only line.
inline QTextLine asOneLine(QTextLayout& layout, Qt::LayoutDirection direction) {
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1 << 20);
  layout.endLayout();
  return line;
}

// Whether `run` inside `text`, laid out as one line in `direction`, stands on the screen in its own order: each of
// its characters right of the one before ("otpauth://", never "//:otpauth").
inline bool readsLeftToRight(const QString& text, const QString& run, const QFont& font, Qt::LayoutDirection direction) {
  const qsizetype start = text.indexOf(run);
  if (start < 0) return false;
  QTextLayout layout(text, font);
  const QTextLine line = asOneLine(layout, direction);
  // The cursor before each character stands at its left edge where it reads left to right; the one before the
  // run's first stands where the text before it ends, so the comparison starts at its second.
  for (qsizetype i = start + 2; i < start + run.size(); ++i) {
    if (line.cursorToX(int(i)) <= line.cursorToX(int(i - 1))) return false;
  }
  return true;
}

// The characters of `run` in the order the screen shows them, left to right, once `text` is laid out as one line
// in `direction`. `run` is looked for in `text` without the isolates that a display function set around its parts,
// so a run split into two isolates is still found and shows in which order its parts stand ("Drive Google").
// Empty when `text` does not hold `run`.
inline QString drawnOrder(const QString& text, const QString& run, const QFont& font, Qt::LayoutDirection direction) {
  QString bare;
  QList<int> at;  // where each character of `bare` stands in `text`
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c >= 0x2066 && c <= 0x2069) continue;
    bare += text.at(i);
    at.append(int(i));
  }
  const qsizetype start = bare.indexOf(run);
  if (start < 0) return {};
  QTextLayout layout(text, font);
  asOneLine(layout, direction);
  QList<std::pair<qreal, QChar>> placed;
  for (qsizetype i = start; i < start + run.size(); ++i) {
    const QList<QGlyphRun> glyphs = layout.glyphRuns(at[i], 1);
    if (glyphs.isEmpty() || glyphs.first().positions().isEmpty()) return {};
    placed.append({glyphs.first().positions().first().x(), bare.at(i)});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QString shown;
  for (const auto& p : placed) shown += p.second;
  return shown;
}

// A user's text as a row, a cell or a menu shows it: in a first-strong isolate, apart from the text around it.
inline QString setApart(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

// Whether a direction control acts in a text that a screen shows of a user's text: any control but the
// first-strong isolates that set the user's text apart from the screen (an elided text may lose its closing one,
// which the paragraph's end closes). The user's own controls show as marks.
inline bool aDirectionControlActs(const QString& shown) {
  int open = 0;
  for (QChar c : shown) {
    const char16_t u = c.unicode();
    if (u == 0x2068) {
      ++open;
    } else if (u == 0x2069 && open > 0) {
      --open;
    } else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
      return true;
    }
  }
  return false;
}

}  // namespace kv::test
