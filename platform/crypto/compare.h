#pragma once

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// True when both hold the same bytes. The time taken depends only on the lengths, never on the contents
// (CRYPTO_memcmp); views of different lengths are unequal at once, which reveals only the lengths.
bool constantTimeEquals(ByteView a, ByteView b);

}  // namespace kv::crypto
