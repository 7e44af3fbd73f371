// OpenSSL 3 keeps the SHA-1 functions that work on a saved state only in its low-level interface, which it
// marks deprecated; the saved states are what make a keyed HMAC cheap.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/hmac_sha1.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace kv::crypto {

namespace {
constexpr size_t kBlock = SHA_CBLOCK;
}

HmacSha1Key::HmacSha1Key(ByteView key) {
  std::array<unsigned char, kBlock> padded{};
  if (key.size() > kBlock) {
    SHA1(key.data(), key.size(), padded.data());
  } else if (!key.empty()) {
    std::memcpy(padded.data(), key.data(), key.size());
  }
  std::array<unsigned char, kBlock> pad{};
  for (size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x36;
  SHA1_Init(&inner);
  SHA1_Update(&inner, pad.data(), kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = padded[i] ^ 0x5c;
  SHA1_Init(&outer);
  SHA1_Update(&outer, pad.data(), kBlock);
  OPENSSL_cleanse(padded.data(), padded.size());
  OPENSSL_cleanse(pad.data(), pad.size());
}

HmacSha1Key::~HmacSha1Key() {
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
}

void HmacSha1Key::sign(ByteView first, ByteView second, unsigned char* out) const {
  std::array<unsigned char, kSize> digest{};
  SHA_CTX state = inner;
  if (!first.empty()) SHA1_Update(&state, first.data(), first.size());
  if (!second.empty()) SHA1_Update(&state, second.data(), second.size());
  SHA1_Final(digest.data(), &state);
  state = outer;
  SHA1_Update(&state, digest.data(), digest.size());
  SHA1_Final(out, &state);
  OPENSSL_cleanse(&state, sizeof state);
  OPENSSL_cleanse(digest.data(), digest.size());
}

}  // namespace kv::crypto
