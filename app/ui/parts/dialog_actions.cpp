#include "app/ui/parts/dialog_actions.h"

#include <QAbstractButton>
#include <QEvent>

#include <algorithm>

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

int KvDialogActions::rowWidth() const {
  int width = 0;
  int count = 0;
  for (QAbstractButton* button : all()) {
    if (button->isHidden()) continue;
    width += button->sizeHint().width();
    ++count;
  }
  // The leading and trailing groups keep at least a gap apart as well.
  return width + std::max(0, count - 1) * kGap;
}

QSize KvDialogActions::sizeHint() const {
  int height = 0;
  for (QAbstractButton* button : all()) {
    if (!button->isHidden()) height = std::max(height, button->sizeHint().height());
  }
  return {rowWidth(), height};
}

QSize KvDialogActions::minimumSizeHint() const {
  int width = 0;
  int height = 0;
  for (QAbstractButton* button : all()) {
    if (button->isHidden()) continue;
    width = std::max(width, button->minimumSizeHint().width());
    height = std::max(height, button->sizeHint().height());
  }
  return {width, height};
}

int KvDialogActions::heightForWidth(int width) const {
  if (rowWidth() <= width) return sizeHint().height();
  int height = 0;
  int count = 0;
  for (QAbstractButton* button : all()) {
    if (button->isHidden()) continue;
    height += button->sizeHint().height();
    ++count;
  }
  return height + std::max(0, count - 1) * kGap;
}

void KvDialogActions::place() {
  _stacked = rowWidth() > width();
  if (_stacked) {
    int y = 0;
    for (QAbstractButton* button : all()) {
      if (button->isHidden()) continue;
      const QSize hint = button->sizeHint();
      const int w = std::min(hint.width(), width());
      button->setGeometry(width() - w, y, w, hint.height());
      y += hint.height() + kGap;
    }
    return;
  }
  const int rowHeight = sizeHint().height();
  int x = 0;
  for (QAbstractButton* button : _leading) {
    if (button->isHidden()) continue;
    const QSize hint = button->sizeHint();
    button->setGeometry(x, (rowHeight - hint.height()) / 2, hint.width(), hint.height());
    x += hint.width() + kGap;
  }
  x = width();
  for (auto it = _trailing.crbegin(); it != _trailing.crend(); ++it) {
    QAbstractButton* button = *it;
    if (button->isHidden()) continue;
    const QSize hint = button->sizeHint();
    x -= hint.width();
    button->setGeometry(x, (rowHeight - hint.height()) / 2, hint.width(), hint.height());
    x -= kGap;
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
    place();
  }
  return QWidget::event(event);
}

}  // namespace kv
