#include "platform/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/openssl_error.h"

namespace kv::crypto {

void randomFill(std::span<uint8_t> out) {
  constexpr size_t kSlice = size_t{1} << 30;
  for (size_t offset = 0; offset < out.size(); offset += kSlice) {
    const size_t n = std::min(kSlice, out.size() - offset);
    if (RAND_priv_bytes(out.data() + offset, static_cast<int>(n)) != 1)
      detail::throwOpenSslError("secure random source");
  }
}

SecureBytes randomBytes(size_t count) {
  SecureBytes out(count);
  randomFill(out.span());
  return out;
}

uint64_t randomBelow(uint64_t bound) {
  if (bound == 0) throw CryptoError("randomBelow needs a bound of at least 1");
  // Accept only draws below the largest multiple of `bound` that fits in 64 bits; every residue is then
  // equally likely. 2^64 mod bound == (2^64 - bound) mod bound, computed without overflow.
  const uint64_t rejectBelow = (0 - bound) % bound;
  uint64_t draw = 0;
  do {
    randomFill({reinterpret_cast<uint8_t*>(&draw), sizeof draw});
  } while (draw < rejectBelow);
  const uint64_t result = draw % bound;
  OPENSSL_cleanse(&draw, sizeof draw);
  return result;
}

}  // namespace kv::crypto
