/*
 * Keeps the shell's two callbacks in a widget, so that code deeper in the widget tree finds it
 * through its parents and calls back without knowing the shell.
 */
#include "app/features/desktop_shell/desk_shell_scope.h"

#include <QVBoxLayout>

namespace kv {

DeskShellScope::DeskShellScope(std::function<void()> onOpenTrash, std::function<void()> onCloseSettings,
                               QWidget* parent)
    : QWidget(parent), onOpenTrash_(std::move(onOpenTrash)), onCloseSettings_(std::move(onCloseSettings)) {
  setObjectName(QStringLiteral("desk_shell_scope"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
}

DeskShellScope* DeskShellScope::maybeOf(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    // The const_cast lets a const caller get a scope it can use; the walk itself changes nothing.
    if (auto* scope = qobject_cast<DeskShellScope*>(const_cast<QWidget*>(w))) return scope;
  }
  return nullptr;
}

void DeskShellScope::openTrash() const {
  if (onOpenTrash_) onOpenTrash_();
}

void DeskShellScope::closeSettings() const {
  if (onCloseSettings_) onCloseSettings_();
}

}  // namespace kv
