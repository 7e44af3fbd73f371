#pragma once

// The program's X11 connection, its atoms and the few window requests Qt has no call for.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace kv::host {

// Qt's own connection to the X server; none on other platforms.
xcb_connection_t* X11Connection();

// The atom of `name`; XCB_ATOM_NONE when it cannot be had (or, with `onlyIfExists`, nobody made it yet).
xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name, bool onlyIfExists = false);

// What the X server shows where the window has drawn nothing yet (a part it has just grown by): `rgb` (0xRRGGBB),
// or, with none, whatever was on the screen there. False where the window has no X11 window.
bool SetX11Background(xcb_window_t window, std::optional<uint32_t> rgb);

}  // namespace kv::host
