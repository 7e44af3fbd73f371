/*
 * Controls what the X server itself paints into a window (nothing, a plain colour or a picture),
 * and asks for or reads the window's size. The functions take Qt's connection from X11Connection
 * and give up early when there is none. Requests only queue in xcb's buffer, so those that change
 * a window flush before returning; true then means that the request was sent, not that the server
 * carried it out.
 */
#include "host/platform/x11_backdrop.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "host/platform/x11_atoms.h"

namespace kv::host {

namespace {

// The window's depth; 0 where it cannot be asked.
uint8_t windowDepth(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  const uint8_t depth = geometry ? geometry->depth : 0;
  std::free(geometry);
  return depth;
}

// Whether the server takes pixels of `depth` as 32-bit words in this machine's byte order, as QImage holds them.
bool takesImageWords(xcb_connection_t* connection, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const uint16_t probe = 1;
  // The lowest byte of 1 comes first in memory only on a little-endian machine. Where the server's
  // order differs, QImage's words would arrive with their bytes reversed, so the picture is
  // refused, not converted.
  const bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    // Depth and storage size are separate: a server may pack 24-bit pixels into three bytes. Only
    // 32 bits per pixel with rows padded to 32 bits match QImage's rows of width * 4 bytes.
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
  }
  return false;
}

}  // namespace

bool SetX11Backdrop(xcb_window_t window, std::optional<uint32_t> rgb) {
  xcb_connection_t* connection = X11Connection();
  if (!connection || window == XCB_WINDOW_NONE) return false;
  if (!rgb) {
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &none);
  } else {
    // A window of 32 bits takes the colour opaque; one of 24 ignores the alpha byte.
    const uint32_t alpha = windowDepth(connection, window) == 32 ? 0xFF000000u : 0u;
    // For example 0x336699 becomes 0xFF336699 at depth 32 and stays 0x00336699 at depth 24, or
    // when the depth could not be read.
    const uint32_t pixel = (*rgb & 0xFFFFFFu) | alpha;
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &pixel);
  }
  xcb_flush(connection);
  return true;
}

bool SetX11BackdropPicture(xcb_window_t window, const QImage& picture, const QRegion& now) {
  xcb_connection_t* connection = X11Connection();
  if (!connection || window == XCB_WINDOW_NONE || picture.isNull()) return false;
  const uint8_t depth = windowDepth(connection, window);
  // All refusals come before the first request that changes anything, so the old background
  // survives them.
  if ((depth != 24 && depth != 32) || !takesImageWords(connection, depth)) return false;
  const QImage image = picture.convertToFormat(depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32);
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, depth, pixmap, window, uint16_t(image.width()), uint16_t(image.height()));
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, pixmap, 0, nullptr);
  // As many rows per request as the server takes (its limit counts 4-byte units, the request's head included).
  const size_t limit = size_t(xcb_get_maximum_request_length(connection)) * 4 - 64;
  // With a limit of 65535 units this is 262076 bytes, so an image 1000 pixels wide (4000 bytes a
  // row) goes in strips of 65 rows. The lower bound of one row keeps the loop moving.
  const int perRequest = std::max(1, int(limit / size_t(image.bytesPerLine())));
  for (int row = 0; row < image.height(); row += perRequest) {
    const int rows = std::min(perRequest, image.height() - row);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(image.width()), uint16_t(rows), 0,
                  int16_t(row), 0, depth, uint32_t(rows * image.bytesPerLine()), image.constScanLine(row));
  }
  xcb_free_gc(connection, gc);
  xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
  // The window holds on to its background: the pixmap's own name can go now.
  xcb_free_pixmap(connection, pixmap);
  // A new background does not repaint what is already on the screen; clearing does, from the new
  // pixmap. The 0 asks for no Expose events, so Qt is not told to paint again.
  for (const QRect& r : now) {
    xcb_clear_area(connection, 0, window, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()));
  }
  xcb_flush(connection);
  return true;
}

bool RequestX11WindowSize(xcb_window_t window, QSize size) {
  xcb_connection_t* connection = X11Connection();
  if (!connection || window == XCB_WINDOW_NONE || size.isEmpty()) return false;
  const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  xcb_flush(connection);
  return true;
}

std::optional<QSize> X11WindowSize(xcb_window_t window) {
  xcb_connection_t* connection = X11Connection();
  if (!connection || window == XCB_WINDOW_NONE) return std::nullopt;
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  std::optional<QSize> size;
  if (geometry) size = QSize(geometry->width, geometry->height);
  std::free(geometry);
  return size;
}

X11ServerHold::X11ServerHold() : _connection(X11Connection()) {
  if (_connection) xcb_grab_server(_connection);
}

X11ServerHold::~X11ServerHold() {
  if (!_connection) return;
  xcb_ungrab_server(_connection);
  // Without the flush the release could sit in the buffer while every other program stays blocked.
  xcb_flush(_connection);
}

}  // namespace kv::host
