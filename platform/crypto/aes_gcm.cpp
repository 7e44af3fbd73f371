/*
 * Seals and opens single messages with AES-256-GCM through OpenSSL's EVP interface. Each call
 * builds its own cipher context, so no state is shared between calls. Both directions start in
 * startGcm, which loads key, nonce and associated data, then run the text through cipherAll, and
 * end with the tag: read out after encryption, checked by the final step in decryption.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/crypto/openssl_error.h"
#include "platform/crypto/random.h"

namespace kv::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_*Update takes int lengths; larger inputs go through in slices.
constexpr size_t kSlice = size_t{1} << 30;

// The values are the `enc` argument of EVP_CipherInit_ex: 1 encrypts, 0 decrypts.
enum class Direction { Encrypt = 1, Decrypt = 0 };

// Returns a context ready for text. The associated data has to be fed in here, because GCM
// authenticates it ahead of the first byte of text.
CipherCtx startGcm(ByteView key, ByteView nonce, ByteView associatedData, Direction direction) {
  if (key.size() != kAesGcmKeySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kAesGcmNonceSize) throw CryptoError("AES-256-GCM needs a 12-byte nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) detail::throwOpenSslError("EVP_CIPHER_CTX_new");
  const int enc = static_cast<int>(direction);
  // The default GCM nonce length is 12 bytes, which is the one we accept.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), enc) != 1)
    detail::throwOpenSslError("AES-256-GCM init");
  for (size_t offset = 0; offset < associatedData.size(); offset += kSlice) {
    const size_t n = std::min(kSlice, associatedData.size() - offset);
    int unused = 0;
    // A null output pointer tells OpenSSL that these bytes are associated data: authenticated, but
    // not encrypted.
    if (EVP_CipherUpdate(ctx.get(), nullptr, &unused, associatedData.data() + offset, static_cast<int>(n)) !=
        1)
      detail::throwOpenSslError("AES-256-GCM associated data");
  }
  return ctx;
}

// GCM is a stream mode: every update writes exactly as many bytes as it reads.
void cipherAll(EVP_CIPHER_CTX* ctx, ByteView in, uint8_t* out) {
  for (size_t offset = 0; offset < in.size(); offset += kSlice) {
    const size_t n = std::min(kSlice, in.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + offset, &written, in.data() + offset, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(written) != n)
      detail::throwOpenSslError("AES-256-GCM update");
  }
}

}  // namespace

QByteArray aesGcmEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
  CipherCtx ctx = startGcm(key, nonce, associatedData, Direction::Encrypt);
  // The buffer can stay uninitialized: cipherAll fills the first plaintext.size() bytes and the
  // tag the last 16, and any failure throws before it is returned.
  QByteArray out(static_cast<qsizetype>(plaintext.size() + kAesGcmTagSize), Qt::Uninitialized);
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  cipherAll(ctx.get(), plaintext, bytes);
  int finalLen = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes + plaintext.size(), &finalLen) != 1 || finalLen != 0)
    detail::throwOpenSslError("AES-256-GCM final");
  // The tag exists only once the final step has run, so this call cannot move above it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, bytes + plaintext.size()) != 1)
    detail::throwOpenSslError("AES-256-GCM tag");
  return out;
}

SecureBytes aesGcmDecrypt(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView associatedData) {
  CipherCtx ctx = startGcm(key, nonce, associatedData, Direction::Decrypt);
  // Checked before the subtraction below, which is unsigned: a 10-byte input would wrap to a huge
  // size. Exactly 16 bytes is valid and opens to an empty plaintext.
  if (ciphertextAndTag.size() < kAesGcmTagSize) throw AuthenticationFailed();
  const ByteView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - kAesGcmTagSize);
  const ByteView tag = ciphertextAndTag.last(kAesGcmTagSize);
  // Plaintext lands in wiped memory and is dropped (wiped) unless the tag checks out.
  SecureBytes plaintext(ciphertext.size());
  cipherAll(ctx.get(), ciphertext, plaintext.data());
  // The expected tag must be set before the final step, which compares it with the computed one.
  // The cast is needed because the control call takes a non-const pointer.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize,
                          const_cast<uint8_t*>(tag.data())) != 1)
    detail::throwOpenSslError("AES-256-GCM tag");
  uint8_t finalBlock[16];
  int finalLen = 0;
  // Until this succeeds the plaintext is unauthenticated and must not leave the function.
  if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &finalLen) != 1) {
    detail::clearOpenSslErrors();
    throw AuthenticationFailed();
  }
  return plaintext;
}

AesGcmSealed aesGcmEncryptWithRandomNonce(ByteView key, ByteView plaintext, ByteView associatedData) {
  const SecureBytes nonce = randomBytes(kAesGcmNonceSize);
  // The same nonce goes to the cipher and into the result, since opening the message needs it.
  return {nonce.toByteArray(), aesGcmEncrypt(key, nonce, plaintext, associatedData)};
}

}  // namespace kv::crypto
