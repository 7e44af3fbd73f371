#include "app/ui/parts/choice_box.h"

#include <QWheelEvent>

namespace kv {

KvChoiceBox::KvChoiceBox(QWidget* parent) : QComboBox(parent) {
  // The default wheel focus would move the keyboard to any box the pointer scrolls over.
  setFocusPolicy(Qt::StrongFocus);
}

// Passed on to the page, which scrolls.
void KvChoiceBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace kv
