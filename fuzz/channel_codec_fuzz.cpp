// Decodes arbitrary bytes as every kind of channel message. A decode either throws ChannelCodecError or
// yields an item whose encoding is exactly the input: every value has one encoding.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/channel/standard_method_codec.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  using kv::StandardMethodCodec;
  try {
    const kv::ChannelValue value = StandardMethodCodec::decodeValue(bytes);
    check(StandardMethodCodec::encodeValue(value) == bytes);
  } catch (const kv::ChannelCodecError&) {
  }
  try {
    const kv::MethodCall call = StandardMethodCodec::decodeMethodCall(bytes);
    check(StandardMethodCodec::encodeMethodCall(call) == bytes);
  } catch (const kv::ChannelCodecError&) {
  }
  try {
    const kv::MethodResponse response = StandardMethodCodec::decodeEnvelope(bytes);
    check(StandardMethodCodec::encodeResponse(response) == bytes);
  } catch (const kv::ChannelCodecError&) {
  }
  return 0;
}
