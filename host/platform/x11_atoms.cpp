#include "host/platform/x11_atoms.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>

namespace kv::host {

xcb_connection_t* X11Connection() {
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t X11Atom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
  if (!connection) return XCB_ATOM_NONE;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, onlyIfExists ? 1 : 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

bool SetX11Background(xcb_window_t window, std::optional<uint32_t> rgb) {
  xcb_connection_t* connection = X11Connection();
  if (!connection || window == XCB_WINDOW_NONE) return false;
  if (!rgb) {
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &none);
  } else {
    // A window of 32 bits takes the colour opaque; one of 24 ignores the alpha byte.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool alpha = geometry && geometry->depth == 32;
    std::free(geometry);
    const uint32_t pixel = (*rgb & 0xFFFFFFu) | (alpha ? 0xFF000000u : 0u);
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
  }
  xcb_flush(connection);
  return true;
}

}  // namespace kv::host
