/*
 * Reads one frame from the front of a buffer: a big-endian 32-bit tag, a length of the same form,
 * then the payload of a link. While bytes are missing it returns without setting a kind.
 */
#include "host/platform/hand_off_frame.h"

#include "host/platform/command_line.h"

#include <QtEndian>

namespace kv::host {

HandOffFrame ReadHandOffFrame(const QByteArray& buffered) {
  HandOffFrame frame;
  if (buffered.size() < 8) return frame;
  const auto tag = qFromBigEndian<std::uint32_t>(buffered.constData());
  frame.length = qFromBigEndian<std::uint32_t>(buffered.constData() + 4);
  if (tag == kTagActivate) {
    frame.kind = frame.length == 0 ? HandOffFrame::Kind::activate : HandOffFrame::Kind::refused;
    frame.consumed = 8;
    return frame;
  }
  if (tag != kTagLink) {
    frame.kind = HandOffFrame::Kind::refused;
    return frame;
  }
  // Checked before the payload has arrived, so a bad length is refused from the header alone.
  if (frame.length < 2 || frame.length > kMaxLinkBytes + 1) {
    frame.kind = HandOffFrame::Kind::refusedSize;
    return frame;
  }
  if (buffered.size() < 8 + static_cast<qsizetype>(frame.length)) return frame;
  frame.kind = HandOffFrame::Kind::link;
  // A length of 5 consumes 13 bytes.
  frame.consumed = 8 + static_cast<qsizetype>(frame.length);
  frame.payload = buffered.mid(8, static_cast<qsizetype>(frame.length));
  return frame;
}

}  // namespace kv::host
