#pragma once

// Screens open dialogs and sheets as windows of their own: tests look a widget up by name in every window.

#include <QApplication>
#include <QString>
#include <QWidget>

namespace kv::test {

// The first visible widget of that name and type in any top-level window, or null.
template <typename T = QWidget>
T* findVisibleWidget(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (T* widget : top->findChildren<T*>(name)) {
      if (widget->isVisible()) return widget;
    }
  }
  return nullptr;
}

}  // namespace kv::test
