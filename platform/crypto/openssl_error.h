#pragma once

// Internal to platform/crypto: turns the OpenSSL error queue into a kv::CryptoError.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/crypto_error.h"

namespace kv::crypto::detail {

// Throws CryptoError("<what>: <first queued OpenSSL reason>") and empties the thread's error queue.
[[noreturn]] void throwOpenSslError(const char* what);

// Empties the thread's error queue, so an expected failure (a bad tag) leaves nothing for the next caller.
void clearOpenSslErrors();

// OpenSSL rejects null pointers even with a zero length in places; an empty view gets a valid address here.
const unsigned char* nonNull(std::span<const uint8_t> bytes);

// Checks that a length fits OpenSSL's int parameters.
int checkedInt(size_t size, const char* what);

}  // namespace kv::crypto::detail
