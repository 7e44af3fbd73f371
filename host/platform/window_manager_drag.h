#pragma once

// A move or a resize of a frameless window handed to the X11 window manager (_NET_WM_MOVERESIZE) as from the
// point where the button went down. The window manager moves the window by the pointer's travel from the point
// it is given; Qt's own hand-over gives the point where the pointer is now, mapped through a place of the window
// that the travel may already have changed, so the travel before the hand-over was lost.

#include <QPoint>
#include <QWindow>

namespace kv::host {

// `pressedAt` as Qt gives a global position; `edges` none for a move. False where the display or
// its window manager takes no such request.
bool StartWindowManagerDrag(QWindow* window, QPointF pressedAt, Qt::Edges edges);

}  // namespace kv::host
