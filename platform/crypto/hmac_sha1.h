#pragma once

// HMAC-SHA1 under one key, with the states after the key's inner and outer blocks worked out once: each later
// message costs only its own compressions. The database engine's page check and its key derivation use it.

#include <openssl/sha.h>

#include <cstddef>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

struct HmacSha1Key {
  static constexpr size_t kSize = SHA_DIGEST_LENGTH;

  SHA_CTX inner;
  SHA_CTX outer;

  explicit HmacSha1Key(ByteView key);
  ~HmacSha1Key();
  HmacSha1Key(const HmacSha1Key&) = delete;
  HmacSha1Key& operator=(const HmacSha1Key&) = delete;

  // The HMAC of `first` followed by `second`, into out (kSize bytes).
  void sign(ByteView first, ByteView second, unsigned char* out) const;
};

}  // namespace kv::crypto
