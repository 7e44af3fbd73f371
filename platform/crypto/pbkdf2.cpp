// An iteration of PBKDF2 is two compressions from the password's inner and outer HMAC states, with no padding or
// buffering around them; OpenSSL's own derivation sets its HMAC up again and pads every message on each of them.
// Where the CPU has SHA instructions, the chains run on them with everything kept in registers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/hmac_key.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/sha_chains.h"

namespace kv::crypto {
namespace {

// Below this many iterations a thread costs more than the block it would work out.
constexpr uint32_t kThreadedFrom = 1000;

// F(P, S, c, i) of RFC 8018: the XOR of the c chained HMACs, into `out` (Hash::kSize bytes).
template <typename Hash>
void deriveBlock(const HmacKey<Hash>& keyed, ByteView salt, uint32_t iterations, uint32_t index, unsigned char* out) {
  constexpr size_t kBlock = HmacKey<Hash>::kBlock;
  constexpr size_t kDigest = Hash::kSize;
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  std::array<unsigned char, kBlock> message{};
  keyed.sign(salt, ByteView(counter, sizeof counter), message.data());
  std::memcpy(out, message.data(), kDigest);
  // Every later message is one digest after a key block: one padded block in all.
  message[kDigest] = 0x80;
  constexpr unsigned bits = (kBlock + kDigest) * 8;
  message[kBlock - 2] = static_cast<unsigned char>(bits >> 8);
  message[kBlock - 1] = static_cast<unsigned char>(bits & 0xff);
  typename Hash::State state{};
  for (uint32_t i = 1; i < iterations; ++i) {
    state = keyed.inner;
    Hash::compress(state, message.data());
    Hash::words(state, message.data());
    state = keyed.outer;
    Hash::compress(state, message.data());
    Hash::words(state, message.data());
    for (size_t b = 0; b < kDigest; ++b) out[b] ^= message[b];
  }
  OPENSSL_cleanse(&state, sizeof state);
  OPENSSL_cleanse(message.data(), message.size());
}

// The keyed states as the SHA instructions take them: the hash's state words.
void stateWords(const SHA256_CTX& state, uint32_t* out) { std::copy(state.h, state.h + 8, out); }
void stateWords(const SHA_CTX& state, uint32_t* out) {
  const uint32_t words[5] = {state.h0, state.h1, state.h2, state.h3, state.h4};
  std::copy(words, words + 5, out);
}

// Blocks `index`… (`count` of them: one, or two for SHA-1, whose chains run side by side) on the SHA instructions.
template <typename Hash>
void deriveOnShaExtensions(const HmacKey<Hash>& keyed, ByteView salt, uint32_t iterations, uint32_t index,
                           size_t count, unsigned char* out) {
  constexpr size_t kWords = Hash::kSize / 4;
  uint32_t inner[kWords];
  uint32_t outer[kWords];
  uint32_t first[2 * kWords];
  uint32_t sum[2 * kWords];
  unsigned char digest[Hash::kSize];
  stateWords(keyed.inner, inner);
  stateWords(keyed.outer, outer);
  for (size_t b = 0; b < count; ++b) {
    const uint32_t i = index + static_cast<uint32_t>(b);
    const unsigned char counter[4] = {static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                                      static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    keyed.sign(salt, ByteView(counter, sizeof counter), digest);
    for (size_t w = 0; w < kWords; ++w) {
      first[b * kWords + w] = uint32_t{digest[4 * w]} << 24 | uint32_t{digest[4 * w + 1]} << 16 |
                              uint32_t{digest[4 * w + 2]} << 8 | uint32_t{digest[4 * w + 3]};
    }
  }
  if constexpr (kWords == 8) {
    sha_chains::sha256(inner, outer, first, iterations - 1, sum);
  } else {
    sha_chains::sha1(inner, outer, first, count, iterations - 1, sum);
  }
  for (size_t w = 0; w < count * kWords; ++w) {
    out[4 * w] = static_cast<unsigned char>(sum[w] >> 24);
    out[4 * w + 1] = static_cast<unsigned char>(sum[w] >> 16);
    out[4 * w + 2] = static_cast<unsigned char>(sum[w] >> 8);
    out[4 * w + 3] = static_cast<unsigned char>(sum[w]);
  }
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  OPENSSL_cleanse(first, sizeof first);
  OPENSSL_cleanse(sum, sizeof sum);
  OPENSSL_cleanse(digest, sizeof digest);
}

template <typename Hash>
SecureBytes pbkdf2(ByteView password, ByteView salt, uint32_t iterations, size_t length, Pbkdf2Engine engine) {
  constexpr size_t kDigest = Hash::kSize;
  if (iterations == 0 || iterations > static_cast<uint32_t>(INT_MAX))
    throw CryptoError("PBKDF2 iteration count out of range");
  if (length == 0) throw CryptoError("PBKDF2 length must be at least 1");
  const size_t blocks = (length + kDigest - 1) / kDigest;
  if (blocks > UINT32_MAX) throw CryptoError("PBKDF2 length out of range");
  const bool hardware = engine == Pbkdf2Engine::best && sha_chains::available();
  // A unit of work: one block, or on the SHA instructions two SHA-1 blocks side by side.
  const size_t perUnit = hardware && kDigest == 20 ? 2 : 1;
  const size_t units = (blocks + perUnit - 1) / perUnit;
  const HmacKey<Hash> keyed(password);
  SecureBytes whole(blocks * kDigest);
  unsigned char* out = whole.data();
  // The units are independent: with many iterations they are shared out among threads, every `step`-th unit
  // to each.
  const size_t step = units > 1 && iterations >= kThreadedFrom
                          ? std::min<size_t>(units, std::max(1u, std::thread::hardware_concurrency()))
                          : 1;
  const auto unitsFrom = [&](size_t first) {
    for (size_t u = first; u < units; u += step) {
      const size_t b = u * perUnit;
      if (hardware) {
        deriveOnShaExtensions(keyed, salt, iterations, static_cast<uint32_t>(b + 1), std::min(perUnit, blocks - b),
                              out + b * kDigest);
      } else {
        deriveBlock(keyed, salt, iterations, static_cast<uint32_t>(b + 1), out + b * kDigest);
      }
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(step - 1);
    for (size_t first = 1; first < step; ++first) others.emplace_back(unitsFrom, first);
    unitsFrom(0);
  }
  if (whole.size() == length) return whole;
  SecureBytes cut(ByteView(whole.data(), length));
  return cut;
}

}  // namespace

SecureBytes pbkdf2HmacSha1(ByteView password, ByteView salt, uint32_t iterations, size_t length,
                           Pbkdf2Engine engine) {
  return pbkdf2<Sha1>(password, salt, iterations, length, engine);
}

SecureBytes pbkdf2HmacSha256(ByteView password, ByteView salt, uint32_t iterations, size_t length,
                             Pbkdf2Engine engine) {
  return pbkdf2<Sha256>(password, salt, iterations, length, engine);
}

bool pbkdf2HasShaExtensions() { return sha_chains::available(); }

}  // namespace kv::crypto
