/*
 * An application-wide event filter turns a plain Enter press on a button into a click before the
 * button's own key handling sees it.
 */
#include "platform/ui/keyboard_activation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>

namespace kv::ui {
namespace {

class EnterActivatesButtons final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Keypad Enter carries the keypad modifier, so that one is masked out; with Ctrl or Shift the
    // key passes on. A held key clicks once, not at every repeat.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
    button->click();
    return true;
  }
};

}  // namespace

void activateButtonsWithEnter(QCoreApplication* app) {
  if (app == nullptr) return;
  const QString name = QStringLiteral("kvEnterActivatesButtons");
  // The filter is a direct child of the application, so its name there marks an earlier install.
  if (app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* filter = new EnterActivatesButtons(app);
  filter->setObjectName(name);
  app->installEventFilter(filter);
}

}  // namespace kv::ui
