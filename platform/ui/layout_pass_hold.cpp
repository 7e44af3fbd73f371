#include "platform/ui/layout_pass_hold.h"

#include <QLayout>
#include <QWidget>

namespace kv::ui {

void LayoutPassHold::hold(QWidget* inner, QWidget* outermost) {
  for (QWidget* w = inner; w; w = w->isWindow() || w == outermost ? nullptr : w->parentWidget()) {
    QLayout* layout = w->layout();
    // Above a widget without a layout (a scroll area's page) nothing follows its children.
    if (!layout) break;
    if (!layout->isEnabled()) continue;
    layout->setEnabled(false);
    held_.append(layout);
  }
}

LayoutPassHold::~LayoutPassHold() {
  for (const QPointer<QLayout>& layout : held_) {
    if (layout) layout->setEnabled(true);
  }
  // The outermost first: it gives the inner ones their sizes, and what is left undone they do at those.
  for (qsizetype i = held_.size() - 1; i >= 0; --i) {
    if (held_[i]) held_[i]->activate();
  }
}

}  // namespace kv::ui
