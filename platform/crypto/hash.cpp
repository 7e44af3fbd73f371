/*
 * Computes one-shot digests and HMACs through OpenSSL. The output buffer is sized by digestSize
 * before the call, and the length OpenSSL reports must match it, so the two switches over the
 * algorithm have to agree.
 */
#include "platform/crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/openssl_error.h"

namespace kv::crypto {
namespace {

const EVP_MD* md(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha1:
      return EVP_sha1();
    case HashAlgorithm::Sha256:
      return EVP_sha256();
    case HashAlgorithm::Sha512:
      return EVP_sha512();
  }
  // Reached only by a value that is none of the enumerators; a new enumerator needs a case here
  // and in digestSize.
  throw CryptoError("unknown hash algorithm");
}

}  // namespace

size_t digestSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha1:
      return 20;
    case HashAlgorithm::Sha256:
      return 32;
    case HashAlgorithm::Sha512:
      return 64;
  }
  throw CryptoError("unknown hash algorithm");
}

SecureBytes digest(HashAlgorithm algorithm, ByteView data) {
  SecureBytes out(digestSize(algorithm));
  unsigned int len = 0;
  if (EVP_Digest(detail::nonNull(data), data.size(), out.data(), &len, md(algorithm), nullptr) != 1 ||
      len != out.size())
    detail::throwOpenSslError("digest");
  return out;
}

SecureBytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
  SecureBytes out(digestSize(algorithm));
  unsigned int len = 0;
  // HMAC takes the key length as an int but the data length as a size_t, so only the key's size
  // needs a range check.
  if (HMAC(md(algorithm), detail::nonNull(key), detail::checkedInt(key.size(), "HMAC key"),
           detail::nonNull(data), data.size(), out.data(), &len) == nullptr ||
      len != out.size())
    detail::throwOpenSslError("HMAC");
  return out;
}

}  // namespace kv::crypto
