// libFuzzer harness for P-256 point decoding: the bridge's pairing decodes the share a browser extension sends.
// Any crash, or a decoded point that does not encode back to itself, is a finding.
#include "platform/crypto/p256.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kv::ByteView bytes(data, size);
  try {
    const kv::crypto::EcPoint point = kv::crypto::P256::decode(bytes);
    if (size != 65 && size != 33) std::abort();
    if (point.isInfinity()) std::abort();
    const QByteArray encoded = kv::crypto::P256::encode(point);
    if (size == 65 && QByteArray(reinterpret_cast<const char*>(data), 65) != encoded) std::abort();
    if (!(kv::crypto::P256::decode(kv::byteView(encoded)) == point)) std::abort();
  } catch (const kv::crypto::FormatError&) {
  }
  return 0;
}
