#pragma once

// HMAC under one key, with the states after the key's inner and outer blocks worked out once: each later
// message costs only its own compressions. The database engine's page check and the key derivations use it.

#include <openssl/sha.h>

#include <cstddef>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// A hash as the keyed states and the derivations take it: SHA-1 and SHA-256, both on 64-byte blocks.
template <typename StateType, size_t Size>
struct Hash {
  using State = StateType;
  static constexpr size_t kSize = Size;
  static void start(State& state);
  static void add(State& state, const unsigned char* data, size_t size);
  static void finish(State& state, unsigned char* out);
  // One compression of a whole block, with no padding or counting around it.
  static void compress(State& state, const unsigned char* block);
  // The state's words big-endian, kSize bytes: the digest of a message that ended on a block's end.
  static void words(const State& state, unsigned char* out);
};
using Sha1 = Hash<SHA_CTX, SHA_DIGEST_LENGTH>;
using Sha256 = Hash<SHA256_CTX, SHA256_DIGEST_LENGTH>;

template <typename H>
struct HmacKey {
  static constexpr size_t kSize = H::kSize;
  static constexpr size_t kBlock = 64;

  typename H::State inner;
  typename H::State outer;

  explicit HmacKey(ByteView key);
  ~HmacKey();
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;

  // The HMAC of `first` followed by `second`, into out (kSize bytes).
  void sign(ByteView first, ByteView second, unsigned char* out) const;
};

extern template struct HmacKey<Sha1>;
extern template struct HmacKey<Sha256>;
using HmacSha1Key = HmacKey<Sha1>;
using HmacSha256Key = HmacKey<Sha256>;

}  // namespace kv::crypto
