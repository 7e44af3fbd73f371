#include "host/platform/window_manager_drag.h"

#include <cmath>
#include <cstdlib>

#include "host/platform/x11_atoms.h"

namespace kv::host {

namespace {

// The directions of the X11 move-resize request, clockwise from the top-left corner; 8 is a move.
uint32_t direction(Qt::Edges edges) {
  if (!edges) return 8;
  const bool top = edges & Qt::TopEdge;
  const bool bottom = edges & Qt::BottomEdge;
  const bool left = edges & Qt::LeftEdge;
  const bool right = edges & Qt::RightEdge;
  if (top) return left ? 0 : right ? 2 : 1;
  if (bottom) return left ? 6 : right ? 4 : 5;
  return left ? 7 : 3;
}

// Whether the window manager lists the request among those it supports.
bool supported(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request) {
  const xcb_atom_t list = X11Atom(connection, "_NET_SUPPORTED", true);
  if (list == XCB_ATOM_NONE) return false;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, list, XCB_ATOM_ATOM, 0, 4096), nullptr);
  bool found = false;
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count && !found; ++i) found = atoms[i] == request;
  }
  std::free(reply);
  return found;
}

}  // namespace

bool StartWindowManagerDrag(QWindow* window, QPointF pressedAt, Qt::Edges edges) {
  xcb_connection_t* connection = window ? X11Connection() : nullptr;
  if (!connection) return false;
  const xcb_atom_t request = X11Atom(connection, "_NET_WM_MOVERESIZE");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  if (request == XCB_ATOM_NONE || !supported(connection, root, request)) return false;
  // The server counts device pixels.
  const double ratio = window->devicePixelRatio();
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = request;
  message.data.data32[0] = static_cast<uint32_t>(std::lround(pressedAt.x() * ratio));
  message.data.data32[1] = static_cast<uint32_t>(std::lround(pressedAt.y() * ratio));
  message.data.data32[2] = direction(edges);
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = 1;  // a request from an application
  // The window manager takes the pointer over from the press's own hold.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  return true;
}

}  // namespace kv::host
