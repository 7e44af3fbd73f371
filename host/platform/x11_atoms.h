#pragma once

// The program's X11 connection and its atoms, for the few requests Qt has no call for.

#include <xcb/xcb.h>

namespace kv::host {

// Qt's own connection to the X server; none on other platforms.
xcb_connection_t* X11Connection();

// The atom of `name`; XCB_ATOM_NONE when it cannot be had (or, with `onlyIfExists`, nobody made it yet).
xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name, bool onlyIfExists = false);

}  // namespace kv::host
