/*
 * Formats sixteen random bytes as a UUID string, after six of their bits are overwritten with the
 * fixed version and variant.
 */
#include "platform/crypto/uuid.h"

#include "platform/crypto/random.h"

namespace kv::crypto {

QString uuidV4() {
  SecureBytes bytes = randomBytes(16);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  QString out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
    out += QLatin1Char(kHex[bytes[i] >> 4]);
    out += QLatin1Char(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace kv::crypto
