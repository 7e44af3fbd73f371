#pragma once

class QCoreApplication;

namespace kv::ui {

// From now on, application-wide: Enter (the main key or the keypad's) on a focused, enabled button presses it,
// as Space does. Installing twice changes nothing.
void activateButtonsWithEnter(QCoreApplication* app);

}  // namespace kv::ui
