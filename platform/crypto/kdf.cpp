/*
 * Derives keys with HKDF-SHA256 through OpenSSL's EVP_KDF interface. The public functions check
 * the sizes their mode depends on and then share one helper, which fetches the algorithm, builds a
 * parameter list and derives straight into a SecureBytes. Smart pointers free the OpenSSL objects,
 * also when an error throws.
 */
#include "platform/crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <memory>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/openssl_error.h"

namespace kv::crypto {
namespace {

using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

// The parameter keeps only a pointer, so the bytes must outlive the derive call. The cast is
// needed because the constructor takes a non-const pointer.
OSSL_PARAM octets(const char* name, ByteView bytes) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(detail::nonNull(bytes)),
                                           bytes.size());
}

SecureBytes hkdf(int mode, ByteView key, ByteView salt, ByteView info, size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr), &EVP_KDF_free);
  if (!kdf) detail::throwOpenSslError("HKDF fetch");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!ctx) detail::throwOpenSslError("HKDF context");
  // A writable array, since the parameter takes a non-const char*; the length 0 below makes
  // OpenSSL measure the string itself.
  char digestName[] = "SHA256";
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0));
  // Stores the address of `mode`, which lives until this function returns.
  params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  params.push_back(octets(OSSL_KDF_PARAM_KEY, key));
  // An absent salt and an empty one mean the same (a zero salt); OpenSSL is given none then.
  if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
  if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
  // OpenSSL reads the list up to this end marker, so it must come last.
  params.push_back(OSSL_PARAM_construct_end());
  SecureBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1)
    detail::throwOpenSslError("HKDF");
  return out;
}

// HKDF numbers its output blocks with a single byte starting at 1, hence at most 255 * 32 = 8160
// bytes.
void checkHkdfLength(size_t length) {
  if (length == 0 || length > kHkdfSha256MaxLength) throw CryptoError("HKDF-SHA256 length must be 1..8160");
}

}  // namespace

SecureBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, size_t length) {
  checkHkdfLength(length);
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, inputKeyMaterial, salt, info, length);
}

SecureBytes hkdfSha256Extract(ByteView inputKeyMaterial, ByteView salt) {
  // Extract yields exactly one SHA-256 digest, so the length is fixed, and it has no use for info.
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, inputKeyMaterial, salt, {}, 32);
}

SecureBytes hkdfSha256Expand(ByteView pseudorandomKey, ByteView info, size_t length) {
  checkHkdfLength(length);
  if (pseudorandomKey.size() < 32) throw CryptoError("HKDF-SHA256 expand needs a 32-byte key");
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudorandomKey, {}, info, length);
}

}  // namespace kv::crypto
