#pragma once

// What the X server shows where a window has drawn nothing yet, such as a part it has just grown by: Qt leaves
// that to the server (no background), which shows black or old pixels there until a busy event loop paints.

#include <xcb/xcb.h>

#include <QRegion>
#include <QSize>
#include <cstdint>
#include <optional>

class QImage;

namespace kv::host {

// `rgb` (0xRRGGBB) from now on; with none, whatever was on the screen there (Qt's own setting). False where the
// window has no X11 window.
bool SetX11Backdrop(xcb_window_t window, std::optional<uint32_t> rgb);

// `picture` (the window's content in device pixels, from its top left corner) from now on, and at once over
// `now`. False, and nothing changed, where the server cannot take it.
bool SetX11BackdropPicture(xcb_window_t window, const QImage& picture, const QRegion& now);

// Asks for the window to take `size` (device pixels) where it stands: no position goes with the request, so the
// window manager keeps the frame's corner, whatever frame it is about to give the window or take from it.
bool RequestX11WindowSize(xcb_window_t window, QSize size);

// The window's size as the X server has it now; none where it cannot be asked.
std::optional<QSize> X11WindowSize(xcb_window_t window);

// While it lives the X server serves this program only: the window manager's answers to what the program asks
// meanwhile come after it, all at once, so no picture on the screen shows a step between.
class X11ServerHold {
 public:
  X11ServerHold();
  ~X11ServerHold();
  X11ServerHold(const X11ServerHold&) = delete;
  X11ServerHold& operator=(const X11ServerHold&) = delete;

 private:
  xcb_connection_t* _connection;
};

}  // namespace kv::host
