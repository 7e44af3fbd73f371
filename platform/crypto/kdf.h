#pragma once

// Key derivation: HKDF-SHA256 (RFC 5869), PBKDF2-HMAC-SHA256 and PBKDF2-HMAC-SHA1 (RFC 8018). Misuse (zero
// length, too long an output, zero iterations) and OpenSSL failures throw kv::CryptoError.

#include <cstddef>
#include <cstdint>

#include "platform/crypto/secure_bytes.h"

namespace kv::crypto {

// HKDF output is at most 255 hash lengths.
inline constexpr size_t kHkdfSha256MaxLength = 255 * 32;

// Extract then expand: `length` bytes (1…8160) from input key material, salt (empty means a zero salt) and
// info.
SecureBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, size_t length);
// The extract step alone: the 32-byte pseudorandom key.
SecureBytes hkdfSha256Extract(ByteView inputKeyMaterial, ByteView salt);
// The expand step alone, from a pseudorandom key of at least 32 bytes.
SecureBytes hkdfSha256Expand(ByteView pseudorandomKey, ByteView info, size_t length);

// Which code runs the iterations: the CPU's SHA instructions where it has them (asked at run time), else the
// portable code; `portable` forces the portable code on every CPU. Both give the same bytes.
enum class Pbkdf2Engine { best, portable };

// Whether `Pbkdf2Engine::best` runs on the SHA instructions on this CPU.
bool pbkdf2HasShaExtensions();

// `length` bytes (≥ 1) from the password bytes (as given: encode text as UTF-8 first), salt and iteration
// count (≥ 1). Each iteration starts from the password's saved HMAC states; the blocks of an output longer than
// one digest are worked out side by side.
SecureBytes pbkdf2HmacSha256(ByteView password, ByteView salt, uint32_t iterations, size_t length,
                             Pbkdf2Engine engine = Pbkdf2Engine::best);

// The same with HMAC-SHA1, which the database engine's key derivation uses.
SecureBytes pbkdf2HmacSha1(ByteView password, ByteView salt, uint32_t iterations, size_t length,
                           Pbkdf2Engine engine = Pbkdf2Engine::best);

}  // namespace kv::crypto
