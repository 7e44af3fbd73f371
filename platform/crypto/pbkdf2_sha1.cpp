// The block function alone is what makes this fast: an iteration is two compressions from the key's inner and
// outer states, with no padding or buffering around them. OpenSSL 3 keeps that function only in its low-level
// interface, which it marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/hmac_sha1.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/openssl_error.h"

namespace kv::crypto {
namespace {

constexpr size_t kBlock = 64;
constexpr size_t kDigest = SHA_DIGEST_LENGTH;
// Below this many iterations a thread costs more than the block it would work out.
constexpr uint32_t kThreadedFrom = 1000;

// Writes the state's digest big-endian into the first 20 bytes of `out`.
void putDigest(const SHA_CTX& state, unsigned char* out) {
  const SHA_LONG words[] = {state.h0, state.h1, state.h2, state.h3, state.h4};
  for (size_t i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(words[i]);
  }
}

// F(P, S, c, i) of RFC 8018: the XOR of the c chained HMACs, into `out` (20 bytes).
void deriveBlock(const HmacSha1Key& keyed, ByteView salt, uint32_t iterations, uint32_t index, unsigned char* out) {
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  std::array<unsigned char, kBlock> message{};
  keyed.sign(salt, ByteView(counter, sizeof counter), message.data());
  std::memcpy(out, message.data(), kDigest);
  // Every later message is one 20-byte digest after a key block: one padded block, 84 bytes long in all.
  message[kDigest] = 0x80;
  constexpr unsigned bits = (kBlock + kDigest) * 8;
  message[kBlock - 2] = static_cast<unsigned char>(bits >> 8);
  message[kBlock - 1] = static_cast<unsigned char>(bits & 0xff);
  SHA_CTX state{};
  for (uint32_t i = 1; i < iterations; ++i) {
    state = keyed.inner;
    SHA1_Transform(&state, message.data());
    putDigest(state, message.data());
    state = keyed.outer;
    SHA1_Transform(&state, message.data());
    putDigest(state, message.data());
    for (size_t b = 0; b < kDigest; ++b) out[b] ^= message[b];
  }
  OPENSSL_cleanse(&state, sizeof state);
  OPENSSL_cleanse(message.data(), message.size());
}

}  // namespace

SecureBytes pbkdf2HmacSha1(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  if (iterations == 0 || iterations > static_cast<uint32_t>(INT_MAX))
    throw CryptoError("PBKDF2 iteration count out of range");
  if (length == 0) throw CryptoError("PBKDF2 length must be at least 1");
  const size_t blocks = (length + kDigest - 1) / kDigest;
  if (blocks > 64) throw CryptoError("PBKDF2-HMAC-SHA1 length must be at most 1280");
  const HmacSha1Key keyed(password);
  SecureBytes whole(blocks * kDigest);
  unsigned char* out = whole.data();
  const auto block = [&](size_t b) {
    deriveBlock(keyed, salt, iterations, static_cast<uint32_t>(b + 1), out + b * kDigest);
  };
  if (blocks > 1 && iterations >= kThreadedFrom) {
    std::vector<std::jthread> others;
    others.reserve(blocks - 1);
    for (size_t b = 1; b < blocks; ++b) others.emplace_back(block, b);
    block(0);
  } else {
    for (size_t b = 0; b < blocks; ++b) block(b);
  }
  if (whole.size() == length) return whole;
  SecureBytes cut(ByteView(whole.data(), length));
  return cut;
}

}  // namespace kv::crypto
