#pragma once

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. The sealed form is ciphertext ‖ tag.
//
// Errors: a key that is not 32 bytes or a nonce that is not 12 bytes is misuse and throws kv::CryptoError, as
// does a failure inside OpenSSL. Input that cannot be authenticated (wrong key, wrong associated data,
// changed or truncated ciphertext or tag) throws kv::AuthenticationFailed; no plaintext is released then.

#include <QByteArray>
#include <cstddef>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

inline constexpr size_t kAesGcmKeySize = 32;
inline constexpr size_t kAesGcmNonceSize = 12;
inline constexpr size_t kAesGcmTagSize = 16;

// Returns ciphertext ‖ tag (plaintext size + 16 bytes). A nonce must never be used twice with one key.
QByteArray aesGcmEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData = {});

// Opens ciphertext ‖ tag; throws AuthenticationFailed when it does not authenticate.
SecureBytes aesGcmDecrypt(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                          ByteView associatedData = {});

// A sealed message with the fresh random nonce it was sealed under.
struct AesGcmSealed {
  QByteArray nonce;             // 12 bytes
  QByteArray ciphertextAndTag;  // plaintext size + 16 bytes
};

// Encrypts under a nonce drawn from the secure random source.
AesGcmSealed aesGcmEncryptWithRandomNonce(ByteView key, ByteView plaintext, ByteView associatedData = {});

}  // namespace kv::crypto
