// An iteration of PBKDF2 is two compressions from the password's inner and outer HMAC states, with no padding or
// buffering around them; OpenSSL's own derivation sets its HMAC up again and pads every message on each of them.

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

template <typename Hash>
SecureBytes pbkdf2(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  constexpr size_t kDigest = Hash::kSize;
  if (iterations == 0 || iterations > static_cast<uint32_t>(INT_MAX))
    throw CryptoError("PBKDF2 iteration count out of range");
  if (length == 0) throw CryptoError("PBKDF2 length must be at least 1");
  const size_t blocks = (length + kDigest - 1) / kDigest;
  if (blocks > UINT32_MAX) throw CryptoError("PBKDF2 length out of range");
  const HmacKey<Hash> keyed(password);
  SecureBytes whole(blocks * kDigest);
  unsigned char* out = whole.data();
  // The blocks are independent: with many iterations they are shared out among threads, every `step`-th block
  // to each.
  const size_t step = blocks > 1 && iterations >= kThreadedFrom
                          ? std::min<size_t>(blocks, std::max(1u, std::thread::hardware_concurrency()))
                          : 1;
  const auto blocksFrom = [&](size_t first) {
    for (size_t b = first; b < blocks; b += step) {
      deriveBlock(keyed, salt, iterations, static_cast<uint32_t>(b + 1), out + b * kDigest);
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(step - 1);
    for (size_t first = 1; first < step; ++first) others.emplace_back(blocksFrom, first);
    blocksFrom(0);
  }
  if (whole.size() == length) return whole;
  SecureBytes cut(ByteView(whole.data(), length));
  return cut;
}

}  // namespace

SecureBytes pbkdf2HmacSha1(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2<Sha1>(password, salt, iterations, length);
}

SecureBytes pbkdf2HmacSha256(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  return pbkdf2<Sha256>(password, salt, iterations, length);
}

}  // namespace kv::crypto
