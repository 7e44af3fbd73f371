#pragma once

// Where the characters of a text stand on the screen once Qt's bidirectional layout has placed them.

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

namespace kv::test {

// Whether `run` inside `text`, laid out as one line in `direction`, stands on the screen in its own order: each of
// its characters right of the one before ("otpauth://", never "//:otpauth").
inline bool readsLeftToRight(const QString& text, const QString& run, const QFont& font, Qt::LayoutDirection direction) {
  const qsizetype start = text.indexOf(run);
  if (start < 0) return false;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1 << 20);
  layout.endLayout();
  // The cursor before each character stands at its left edge where it reads left to right; the one before the
  // run's first stands where the text before it ends, so the comparison starts at its second.
  for (qsizetype i = start + 2; i < start + run.size(); ++i) {
    if (line.cursorToX(int(i)) <= line.cursorToX(int(i - 1))) return false;
  }
  return true;
}

}  // namespace kv::test
