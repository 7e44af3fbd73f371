#pragma once

// The screen side of keep on screen: what the service reads of the screen that asks, and the toast that shows
// what the service reports.

#include "app/services/desktop/keep_on_screen_service.h"

#include <QWidget>

namespace kv {

KeepOnScreenContext keepOnScreenContextOf(QWidget* widget);

}  // namespace kv
