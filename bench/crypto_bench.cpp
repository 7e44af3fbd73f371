// Speeds of the two costly primitives: the password key derivation and bulk AES-GCM sealing.
#include <benchmark/benchmark.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha_chains.h"

namespace {

// The key derivation on each engine in one run, in ns per SHA-256 compression (two per iteration), beside the floor
// the SHA instructions put under a compression on this CPU: 32 SHA256RNDS2, each waiting on the one before.
constexpr uint32_t kIterations = 600000;
constexpr double kCompressions = 2.0 * kIterations;

void nsPerCompression(benchmark::State& state, double compressionsPerIteration) {
  // A rate of compressions per 1e9 s, inverted: ns per compression.
  state.counters["ns_per_compression"] =
      benchmark::Counter(compressionsPerIteration * static_cast<double>(state.iterations()) / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: the time of 32 dependent SHA256RNDS2, read beside the derivation's own ns_per_compression.
void BM_Sha256RoundsFloor(benchmark::State& state) {
  if (!kv::crypto::pbkdf2HasShaExtensions()) {
    state.SkipWithError("this CPU has no SHA instructions");
    return;
  }
  constexpr uint64_t kRounds = 32ull * 100'000;
  for (auto _ : state) benchmark::DoNotOptimize(kv::crypto::sha_chains::dependentSha256Rounds(kRounds));
  nsPerCompression(state, kRounds / 32.0);
}
BENCHMARK(BM_Sha256RoundsFloor)->Unit(benchmark::kMillisecond);

void pbkdf2Sha256(benchmark::State& state, kv::crypto::Pbkdf2Engine engine) {
  const kv::SecureBytes salt = kv::crypto::randomBytes(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kv::crypto::pbkdf2HmacSha256(kv::byteView("correct horse battery staple"), salt, kIterations, 32, engine));
  }
  nsPerCompression(state, kCompressions);
  state.counters["sha_extensions"] = kv::crypto::pbkdf2HasShaExtensions() ? 1 : 0;
}

void BM_Pbkdf2HmacSha256_600000(benchmark::State& state) { pbkdf2Sha256(state, kv::crypto::Pbkdf2Engine::best); }
BENCHMARK(BM_Pbkdf2HmacSha256_600000)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2HmacSha256_600000_Portable(benchmark::State& state) {
  pbkdf2Sha256(state, kv::crypto::Pbkdf2Engine::portable);
}
BENCHMARK(BM_Pbkdf2HmacSha256_600000_Portable)->Unit(benchmark::kMillisecond);

// The database engine's page key: 64,000 iterations of HMAC-SHA1 for 32 bytes, two blocks.
void pbkdf2Sha1(benchmark::State& state, kv::crypto::Pbkdf2Engine engine) {
  const kv::SecureBytes salt = kv::crypto::randomBytes(16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kv::crypto::pbkdf2HmacSha1(kv::byteView("correct horse battery staple"), salt, 64000, 32, engine));
  }
}

void BM_Pbkdf2HmacSha1_64000x2(benchmark::State& state) { pbkdf2Sha1(state, kv::crypto::Pbkdf2Engine::best); }
BENCHMARK(BM_Pbkdf2HmacSha1_64000x2)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2HmacSha1_64000x2_Portable(benchmark::State& state) {
  pbkdf2Sha1(state, kv::crypto::Pbkdf2Engine::portable);
}
BENCHMARK(BM_Pbkdf2HmacSha1_64000x2_Portable)->Unit(benchmark::kMillisecond);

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
