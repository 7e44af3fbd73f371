// Speeds of the two costly primitives: the password key derivation and bulk AES-GCM sealing.
#include <benchmark/benchmark.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"

namespace {

void BM_Pbkdf2HmacSha256_600000(benchmark::State& state) {
  const kv::SecureBytes salt = kv::crypto::randomBytes(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kv::crypto::pbkdf2HmacSha256(kv::byteView("correct horse battery staple"), salt, 600000, 32));
  }
}
BENCHMARK(BM_Pbkdf2HmacSha256_600000)->Unit(benchmark::kMillisecond);

void BM_AesGcmSeal_1MiB(benchmark::State& state) {
  const kv::SecureBytes key = kv::crypto::randomBytes(kv::crypto::kAesGcmKeySize);
  const kv::SecureBytes plaintext = kv::crypto::randomBytes(size_t{1} << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::crypto::aesGcmEncryptWithRandomNonce(key, plaintext));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plaintext.size()));
}
BENCHMARK(BM_AesGcmSeal_1MiB)->Unit(benchmark::kMicrosecond);

void BM_AesGcmOpen_1MiB(benchmark::State& state) {
  const kv::SecureBytes key = kv::crypto::randomBytes(kv::crypto::kAesGcmKeySize);
  const kv::SecureBytes plaintext = kv::crypto::randomBytes(size_t{1} << 20);
  const kv::crypto::AesGcmSealed sealed = kv::crypto::aesGcmEncryptWithRandomNonce(key, plaintext);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kv::crypto::aesGcmDecrypt(key, kv::byteView(sealed.nonce), kv::byteView(sealed.ciphertextAndTag)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plaintext.size()));
}
BENCHMARK(BM_AesGcmOpen_1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
