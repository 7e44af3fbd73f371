#pragma once

#include <stdexcept>
#include <string>

namespace kv {

// Misuse (a key or nonce of the wrong size, a zero iteration count, …) or a failure inside the crypto
// library. Never carries secret material in its message.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// AES-GCM could not authenticate its input: wrong key, wrong associated data, or tampered/truncated
// ciphertext. Deliberately not derived from CryptoError, so a handler for misuse never swallows a wrong-key
// answer by accident.
class AuthenticationFailed : public std::runtime_error {
 public:
  AuthenticationFailed() : std::runtime_error("authentication failed") {}
};

}  // namespace kv
