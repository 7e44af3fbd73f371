/*
 * Opens a series of AES-256-GCM messages with one long-lived OpenSSL context. The constructor
 * loads the cipher and key without a nonce; each openInto call then sets only a nonce, which
 * restarts the context for a new message, and feeds in associated data, ciphertext and tag in that
 * order. open is a wrapper that allocates the output. Because every call changes the shared
 * context, calls on one opener must not overlap.
 */
#include "platform/crypto/aes_gcm_opener.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "platform/crypto/openssl_error.h"

namespace kv::crypto {
namespace {

// EVP_*Update takes int lengths; larger inputs go through in slices.
constexpr size_t kSlice = size_t{1} << 30;

// Fetched once: EVP_aes_256_gcm() makes OpenSSL 3 look the implementation up again at every init, under a
// lock shared by all threads. The fetched cipher lives as long as the process.
const EVP_CIPHER* gcmCipher() {
  // Initialization of a local static is thread-safe and runs once, so a failed fetch is remembered
  // too, and later calls keep using the fallback below.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher != nullptr ? cipher : EVP_aes_256_gcm();
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct AesGcmOpener::Context {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free};
};

AesGcmOpener::AesGcmOpener(ByteView key) {
  if (key.size() != kAesGcmKeySize) throw CryptoError("AES-256-GCM needs a 32-byte key");
  context_ = std::make_unique<Context>();
  if (!context_->ctx) detail::throwOpenSslError("EVP_CIPHER_CTX_new");
  if (EVP_DecryptInit_ex(context_->ctx.get(), gcmCipher(), nullptr, key.data(), nullptr) != 1)
    detail::throwOpenSslError("AES-256-GCM init");
}

// Defaulted here, where Context is complete; unique_ptr could not delete it from the header.
AesGcmOpener::~AesGcmOpener() = default;

SecureBytes AesGcmOpener::open(ByteView nonce, ByteView ciphertextAndTag, ByteView associatedData) {
  // A message shorter than a tag gets an empty buffer instead of a wrapped size, and openInto then
  // rejects it.
  SecureBytes plaintext(ciphertextAndTag.size() < kAesGcmTagSize ? 0
                                                                 : ciphertextAndTag.size() - kAesGcmTagSize);
  openInto(nonce, ciphertextAndTag, plaintext.span(), associatedData);
  return plaintext;
}

size_t AesGcmOpener::openInto(ByteView nonce, ByteView ciphertextAndTag, std::span<uint8_t> out,
                              ByteView associatedData) {
  if (nonce.size() != kAesGcmNonceSize) throw CryptoError("AES-256-GCM needs a 12-byte nonce");
  if (ciphertextAndTag.size() < kAesGcmTagSize) throw AuthenticationFailed();
  const size_t size = ciphertextAndTag.size() - kAesGcmTagSize;
  // Checked before anything is written; a larger buffer is fine, and bytes past `size` are left
  // untouched.
  if (out.size() < size) throw CryptoError("AES-256-GCM output buffer too small");
  EVP_CIPHER_CTX* ctx = context_->ctx.get();
  // A new nonce starts a new message; the key schedule stays.
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
    detail::throwOpenSslError("AES-256-GCM init");
  int written = 0;
  for (size_t offset = 0; offset < associatedData.size(); offset += kSlice) {
    const size_t n = std::min(kSlice, associatedData.size() - offset);
    if (EVP_DecryptUpdate(ctx, nullptr, &written, associatedData.data() + offset, static_cast<int>(n)) != 1)
      detail::throwOpenSslError("AES-256-GCM associated data");
  }
  // The plaintext goes straight into the caller's buffer before it is authenticated, so the caller
  // must not read `out` until this function returns. Each failure path from here on wipes all
  // `size` bytes, including those from earlier slices.
  for (size_t offset = 0; offset < size; offset += kSlice) {
    const size_t n = std::min(kSlice, size - offset);
    if (EVP_DecryptUpdate(ctx, out.data() + offset, &written, ciphertextAndTag.data() + offset,
                          static_cast<int>(n)) != 1 ||
        static_cast<size_t>(written) != n) {
      OPENSSL_cleanse(out.data(), size);
      detail::throwOpenSslError("AES-256-GCM update");
    }
  }
  uint8_t tag[kAesGcmTagSize];
  // The control call takes a non-const pointer, so it gets a local copy of the tag.
  std::copy_n(ciphertextAndTag.data() + size, kAesGcmTagSize, tag);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag) != 1) {
    OPENSSL_cleanse(out.data(), size);
    detail::throwOpenSslError("AES-256-GCM tag");
  }
  uint8_t finalBlock[16];
  // This is where the tag is compared. GCM has no padding and leaves no text for the final step,
  // so `finalBlock` only satisfies the interface and the result is `size`, not `written`.
  if (EVP_DecryptFinal_ex(ctx, finalBlock, &written) != 1) {
    OPENSSL_cleanse(out.data(), size);
    detail::clearOpenSslErrors();
    throw AuthenticationFailed();
  }
  return size;
}

}  // namespace kv::crypto
