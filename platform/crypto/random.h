#pragma once

// The secure random source (OpenSSL's private DRBG, seeded by the operating system). A failure to produce
// randomness throws kv::CryptoError; there is no fallback.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// `count` random bytes.
SecureBytes randomBytes(size_t count);

// Fills `out` with random bytes.
void randomFill(std::span<uint8_t> out);

// A uniformly distributed integer in [0, bound), by rejection sampling (no modulo bias). `bound` must be ≥ 1.
uint64_t randomBelow(uint64_t bound);

}  // namespace kv::crypto
