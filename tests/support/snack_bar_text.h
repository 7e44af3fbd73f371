#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "platform/ui/snack_bar_host.h"

namespace kv::test {

// Whether the snack bar shown on window's host has a label with exactly this text.
inline bool snackBarSays(QWidget* window, const QString& text) {
  QWidget* bar = ui::SnackBarHost::of(window).currentBar();
  if (!bar) return false;
  for (QLabel* label : bar->findChildren<QLabel*>()) {
    if (label->text() == text) return true;
  }
  return false;
}

}  // namespace kv::test
