/*
 * Lays out two groups of buttons by hand, without a QLayout, and wraps them when the width runs
 * short. linesAt() alone decides which buttons share a line; sizeHint(), heightForWidth() and
 * place() all take their numbers from it, so the height asked for matches the lines drawn. Adding
 * a button only requests a new size: the buttons are moved by place(), on a resize or a
 * LayoutRequest.
 */
#include "app/ui/parts/dialog_actions.h"

#include <QAbstractButton>
#include <QEvent>

#include <algorithm>
#include <limits>

namespace kv {

namespace {

constexpr int kGap = 8;

}  // namespace

KvDialogActions::KvDialogActions(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("kvDialogActions"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void KvDialogActions::addLeading(QAbstractButton* button) {
  // Makes the button a child of this row. Qt leaves a child added to a widget already on screen
  // hidden until its show() is called, and linesAt() skips hidden buttons.
  button->setParent(this);
  _leading << button;
  updateGeometry();
}

void KvDialogActions::addTrailing(QAbstractButton* button) {
  button->setParent(this);
  _trailing << button;
  updateGeometry();
}

QList<QAbstractButton*> KvDialogActions::all() const { return _leading + _trailing; }

KvDialogActions::Lines KvDialogActions::linesAt(int width) const {
  // One row; else the leading buttons a line each over one row of the others; else every button a line.
  Lines lines;
  QList<QAbstractButton*> leading;
  QList<QAbstractButton*> trailing;
  for (QAbstractButton* button : _leading) {
    // isHidden() rather than isVisible(): before the dialog is shown no button is visible, yet the
    // size must already be right.
    if (!button->isHidden()) leading << button;
  }
  for (QAbstractButton* button : _trailing) {
    if (!button->isHidden()) trailing << button;
  }
  // With a leading button of 120 and trailing ones of 80 and 90, one row needs 306. At 300 there
  // are two lines, as the trailing pair needs 178; at 150 there are three.
  if (rowWidth(leading + trailing) <= width) {
    lines.append({leading, trailing});
    return lines;
  }
  for (QAbstractButton* button : leading) lines.append({{}, {button}});
  if (rowWidth(trailing) <= width) {
    lines.append({{}, trailing});
    return lines;
  }
  for (QAbstractButton* button : trailing) lines.append({{}, {button}});
  return lines;
}

int KvDialogActions::rowWidth(const QList<QAbstractButton*>& buttons) {
  int width = 0;
  for (QAbstractButton* button : buttons) width += button->sizeHint().width();
  return width + std::max(0, static_cast<int>(buttons.size()) - 1) * kGap;
}

int KvDialogActions::lineHeight(const Line& line) {
  int height = 0;
  for (QAbstractButton* button : line.first + line.second) height = std::max(height, button->sizeHint().height());
  return height;
}

QSize KvDialogActions::sizeHint() const {
  // At unlimited width everything fits one row, so the first line holds all the shown buttons.
  const Lines lines = linesAt(std::numeric_limits<int>::max());
  return {lines.isEmpty() ? 0 : rowWidth(lines.front().first + lines.front().second),
          lines.isEmpty() ? 0 : lineHeight(lines.front())};
}

QSize KvDialogActions::minimumSizeHint() const {
  int width = 0;
  for (QAbstractButton* button : all()) {
    if (!button->isHidden()) width = std::max(width, button->minimumSizeHint().width());
  }
  return {width, sizeHint().height()};
}

int KvDialogActions::heightForWidth(int width) const {
  const Lines lines = linesAt(width);
  int height = 0;
  for (const Line& line : lines) height += lineHeight(line);
  return height + std::max(0, static_cast<int>(lines.size()) - 1) * kGap;
}

void KvDialogActions::place() {
  const Lines lines = linesAt(width());
  // Also true in the middle form, where the trailing buttons still share a row.
  _stacked = lines.size() > 1;
  int y = 0;
  for (const Line& line : lines) {
    const int tall = lineHeight(line);
    int x = 0;
    for (QAbstractButton* button : line.first) {
      const QSize hint = button->sizeHint();
      button->setGeometry(x, y + (tall - hint.height()) / 2, std::min(hint.width(), width()), hint.height());
      x += hint.width() + kGap;
    }
    x = width();
    // Walks backwards from the right edge, so the last button added ends up outermost.
    for (auto it = line.second.crbegin(); it != line.second.crend(); ++it) {
      const QSize hint = (*it)->sizeHint();
      const int w = std::min(hint.width(), width());
      x -= w;
      (*it)->setGeometry(std::max(0, x), y + (tall - hint.height()) / 2, w, hint.height());
      x -= kGap;
    }
    y += tall + kGap;
  }
}

void KvDialogActions::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool KvDialogActions::event(QEvent* event) {
  // A button's new label or font changes what fits.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    // A new label need not change this widget's size, and then no resizeEvent would come to move
    // the buttons.
    place();
  }
  return QWidget::event(event);
}

}  // namespace kv
