#pragma once

class QWidget;

namespace kv {

// The room a floating bar takes at the bottom of the pages it floats over. The pages extend behind the bar and
// keep their controls and texts out of that room.
void setBottomInset(QWidget* host, int inset);
// The room of the nearest host at or above `widget`; 0 without one.
int bottomInset(const QWidget* widget);

}  // namespace kv
