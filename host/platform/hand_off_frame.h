#pragma once

#include <QByteArray>

#include <cstdint>

namespace kv::host {

// The hand-off's messages: an 8-byte header (tag, then length, both big-endian) and `length` bytes of payload.
inline constexpr std::uint32_t kTagActivate = 0x515A4143;  // "QZAC"
inline constexpr std::uint32_t kTagLink = 0x515A5053;      // "QZPS"

struct HandOffFrame {
  enum class Kind {
    incomplete,   // more bytes are needed
    activate,     // an activate request, header only
    link,         // a link message; payload holds its bytes
    refused,      // an unknown tag, or an activate request with a payload
    refusedSize,  // a link message of an impossible length, refused before its payload is read
  };
  Kind kind = Kind::incomplete;
  std::uint32_t length = 0;  // the header's length, once 8 bytes are there
  qsizetype consumed = 0;    // bytes of `buffered` the message takes (activate and link)
  QByteArray payload;
};

// The first message of `buffered`, the bytes received so far. Never reads past the header of a message it refuses.
HandOffFrame ReadHandOffFrame(const QByteArray& buffered);

}  // namespace kv::host
