#pragma once

// Opens many AES-256-GCM messages under one key: the key schedule is set up once and the cipher context is
// reused, where aesGcmDecrypt sets both up for every message. Same sealed form and errors as aesGcmDecrypt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// One opener serves one thread at a time. Its context holds the expanded key and is wiped when it is
// destroyed.
class AesGcmOpener {
 public:
  // Throws CryptoError for a key that is not 32 bytes.
  explicit AesGcmOpener(ByteView key);
  ~AesGcmOpener();
  AesGcmOpener(const AesGcmOpener&) = delete;
  AesGcmOpener& operator=(const AesGcmOpener&) = delete;

  SecureBytes open(ByteView nonce, ByteView ciphertextAndTag, ByteView associatedData = {});

  // Writes the plaintext (ciphertextAndTag.size() - 16 bytes) to `out`, which must be at least that large.
  // When the message does not authenticate, the bytes written are wiped before AuthenticationFailed is
  // thrown. Answers the plaintext size.
  size_t openInto(ByteView nonce, ByteView ciphertextAndTag, std::span<uint8_t> out,
                  ByteView associatedData = {});

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace kv::crypto
