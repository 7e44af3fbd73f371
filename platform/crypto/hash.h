#pragma once

// SHA-1/256/512 digests and HMAC over them. Results are SecureBytes because the input is often a secret
// (a password's digest, a one-time-code MAC); copy out with toByteArray() where a digest is public.
// OpenSSL failures throw kv::CryptoError.

#include <cstddef>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

enum class HashAlgorithm { Sha1, Sha256, Sha512 };

// 20, 32 or 64.
size_t digestSize(HashAlgorithm algorithm);

SecureBytes digest(HashAlgorithm algorithm, ByteView data);
inline SecureBytes sha1(ByteView data) { return digest(HashAlgorithm::Sha1, data); }
inline SecureBytes sha256(ByteView data) { return digest(HashAlgorithm::Sha256, data); }
inline SecureBytes sha512(ByteView data) { return digest(HashAlgorithm::Sha512, data); }

// HMAC (RFC 2104); any key length, including empty.
SecureBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data);
inline SecureBytes hmacSha256(ByteView key, ByteView data) { return hmac(HashAlgorithm::Sha256, key, data); }

}  // namespace kv::crypto
