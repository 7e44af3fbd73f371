/*
 * Breaks a button's label into lines itself and lets the style draw them. wrap() is the one place
 * that decides the lines: heightForWidth() counts them, paintEvent() joins them, and both painting
 * and resizing take the elided mark from it. The room comes from the style's contents rectangle,
 * so measuring follows the style's padding.
 */
#include "app/ui/parts/wrap_button.h"

#include <QEvent>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <algorithm>

namespace kv {

namespace {

constexpr int kProbeHeight = 200;

}  // namespace

KvWrapButton::KvWrapButton(QWidget* parent, int maxLines) : QPushButton(parent), _maxLines(std::max(1, maxLines)) {
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize KvWrapButton::labelRoom(int width) const {
  QStyleOptionButton option;
  initStyleOption(&option);
  option.rect = QRect(0, 0, width, kProbeHeight);
  const QRect inside = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  // The height returned is the style's vertical padding, not the room: contents 184 high out of
  // the 200 probed give 16. The width stays at least 1 so that a line always has a positive width.
  return {std::max(1, inside.width()), kProbeHeight - inside.height()};
}

QStringList KvWrapButton::linesAt(int width) const { return wrap(width, nullptr); }

QStringList KvWrapButton::wrap(int width, bool* cut) const {
  if (cut != nullptr) *cut = false;
  const QString label = text();
  if (label.isEmpty()) return {};
  const int room = labelRoom(width).width();
  QTextLayout layout(label, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    // `lines` holds the finished lines, so with a maximum of 2 this is true at the second line,
    // and with 1 at the first.
    if (lines.size() == _maxLines - 1) {
      // The last line takes the rest, shortened where it does not fit.
      const QString rest = label.mid(line.textStart()).trimmed();
      const QString shown = fontMetrics().elidedText(rest, Qt::ElideRight, room);
      // Compared with the trimmed text, so blanks dropped at the ends do not count as a cut.
      if (cut != nullptr) *cut = shown != rest;
      lines << shown;
      break;
    }
    lines << label.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QSize KvWrapButton::minimumSizeHint() const {
  // As narrow as its longest word allows; the height follows the width.
  const QSize one = QPushButton::sizeHint();
  int widest = 0;
  for (const QString& word : text().split(u' ', Qt::SkipEmptyParts)) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(word));
  }
  // What the style adds around the text: a hint of 120 for a label of 90 gives 30, and with a
  // longest word of 50 the minimum is 80.
  const int padding = one.width() - fontMetrics().horizontalAdvance(text());
  return {std::min(one.width(), widest + std::max(0, padding)), one.height()};
}

int KvWrapButton::heightForWidth(int width) const {
  const QStringList lines = linesAt(width);
  const int oneLine = QPushButton::sizeHint().height();
  if (lines.size() <= 1) return std::max(oneLine, minimumHeight());
  // Two lines at a spacing of 18 with a padding of 16 ask for 52.
  const int tall = fontMetrics().lineSpacing() * static_cast<int>(lines.size()) + labelRoom(width).height();
  return std::max({oneLine, minimumHeight(), tall});
}

void KvWrapButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  bool cut = false;
  option.text = wrap(width(), &cut).join(u'\n');
  painter.drawControl(QStyle::CE_PushButton, option);
  markCut(cut);
}

QSize KvWrapButton::sizeHint() const {
  // The layouts around it take the height of the lines at the width they gave, not only a height for width.
  const QSize one = QPushButton::sizeHint();
  return {one.width(), heightForWidth(width())};
}

void KvWrapButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  bool cut = false;
  wrap(width(), &cut);
  markCut(cut);
  // The lines depend on the width alone, so a mere change of height does not send the layout round
  // again.
  if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void KvWrapButton::markCut(bool cut) {
  // setProperty() sends a change event, and this runs on every paint, so an unchanged mark is left
  // alone.
  if (property("kvElided").toBool() != cut) setProperty("kvElided", cut);
}

bool KvWrapButton::event(QEvent* event) {
  const bool handled = QPushButton::event(event);
  // A new label or font may need another number of lines.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  return handled;
}

}  // namespace kv
