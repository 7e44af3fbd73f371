#pragma once

#include <QByteArray>
#include <stdexcept>
#include <string>

#include "platform/channel/channel_value.h"
#include "platform/channel/method_response.h"

namespace kv {

// A message that does not decode (or a value that cannot be encoded). what() names the fault and the offset;
// it never holds message contents.
class ChannelCodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The binary encoding of channel values, calls and replies.
//
// Value: one type byte, then its payload. Multi-byte numbers are little-endian; nothing is padded or aligned.
//   0x00 null            0x01 true            0x02 false
//   0x03 int32  (4 bytes, two's complement)   0x04 int64 (8 bytes, two's complement)
//   0x06 double (8 bytes, IEEE 754 binary64)
//   0x07 string: size, then that many bytes of valid UTF-8
//   0x08 bytes:  size, then that many bytes
//   0x0C list:   size (element count), then the elements
//   0x0D map:    size (entry count), then key, value, key, value ...; keys are unique
// Size: 0..253 in the one byte itself; 254 then 2 bytes (uint16); 255 then 4 bytes (uint32). The shortest
// form is required, so every value has exactly one encoding (map entries keep their order). Lists and maps
// nest at most kMaxDepth deep (a flat list is depth 1).
//
// Method call: the method name as a string value, then the arguments as one value.
// Reply envelope: 0x00 then the result value (success), or 0x01 then code (string), message (string) and
// details (any value, null when none) (error). An empty reply means "not implemented".
//
// Decoding reads exactly one item from the whole buffer: truncation, an unknown type byte, a size past the
// end, a non-shortest size, invalid UTF-8, a duplicate map key, nesting past kMaxDepth and trailing bytes all
// throw ChannelCodecError. Nothing is allocated for a claimed size before the remaining bytes are known to
// hold it.
class StandardMethodCodec {
 public:
  static constexpr int kMaxDepth = 64;

  static QByteArray encodeValue(const ChannelValue& value);
  static ChannelValue decodeValue(const QByteArray& bytes);

  static QByteArray encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(const QByteArray& bytes);

  static QByteArray encodeSuccessEnvelope(const ChannelValue& result);
  static QByteArray encodeErrorEnvelope(const MethodError& error);
  // Encodes any response; "not implemented" is the empty reply.
  static QByteArray encodeResponse(const MethodResponse& response);
  // Decodes a reply; an empty one is "not implemented".
  static MethodResponse decodeEnvelope(const QByteArray& bytes);

 private:
  class Reader;
  static void appendEntry(ChannelMap& map, ChannelValue key, ChannelValue value);
};

}  // namespace kv
