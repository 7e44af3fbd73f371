/*
 * Turns failed OpenSSL calls into CryptoError, and adapts buffers and lengths to what OpenSSL's C
 * functions accept.
 */
#include "platform/crypto/openssl_error.h"

#include <openssl/err.h>

#include <climits>
#include <string>

namespace kv::crypto::detail {

void throwOpenSslError(const char* what) {
  std::string message(what);
  // ERR_get_error takes the oldest queued entry; zero means an empty queue, and the message is
  // then `what` alone.
  if (const unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ERR_clear_error();
  throw CryptoError(message);
}

void clearOpenSslErrors() { ERR_clear_error(); }

const unsigned char* nonNull(std::span<const uint8_t> bytes) {
  // Static, so the returned address stays valid after the call.
  static const unsigned char kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

int checkedInt(size_t size, const char* what) {
  if (size > static_cast<size_t>(INT_MAX)) throw CryptoError(std::string(what) + " is too large");
  return static_cast<int>(size);
}

}  // namespace kv::crypto::detail
