// Speeds of the two costly primitives: the password key derivation and bulk AES-GCM sealing.
#include <benchmark/benchmark.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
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

namespace {

// One vault row's payload: the sealing and the Base64 text that every row write pays once.
void BM_AesGcmSeal_1500B(benchmark::State& state) {
  const kv::SecureBytes key = kv::crypto::randomBytes(kv::crypto::kAesGcmKeySize);
  const kv::SecureBytes plaintext = kv::crypto::randomBytes(1500);
  for (auto _ : state) benchmark::DoNotOptimize(kv::crypto::aesGcmEncryptWithRandomNonce(key, plaintext));
}
BENCHMARK(BM_AesGcmSeal_1500B)->Unit(benchmark::kMicrosecond);

void BM_Base64Encode_1528B(benchmark::State& state) {
  const kv::SecureBytes bytes = kv::crypto::randomBytes(1528);
  for (auto _ : state) benchmark::DoNotOptimize(kv::crypto::toBase64(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64Encode_1528B)->Unit(benchmark::kMicrosecond);

void BM_Base64Decode_1528B(benchmark::State& state) {
  const QString text = kv::crypto::toBase64(kv::crypto::randomBytes(1528));
  for (auto _ : state) benchmark::DoNotOptimize(kv::crypto::fromBase64(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1528);
}
BENCHMARK(BM_Base64Decode_1528B)->Unit(benchmark::kMicrosecond);

}  // namespace
