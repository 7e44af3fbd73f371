/*
 * Finds the X connection Qt already holds and looks up atoms over it; nothing is cached, so each
 * lookup waits for a round trip to the server.
 */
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
  // xcb allocates the reply with malloc and leaves freeing it to the caller; after a failed
  // request it is null, which free accepts.
  std::free(reply);
  return atom;
}

}  // namespace kv::host
