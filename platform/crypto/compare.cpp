/*
 * Compares two byte views, first by length and then by content.
 */
#include "platform/crypto/compare.h"

#include <openssl/crypto.h>

namespace kv::crypto {

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they stop here.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kv::crypto
