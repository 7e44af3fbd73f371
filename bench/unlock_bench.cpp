// One master-password unlock as the application does it (derivation through the host's key-derivation
// channel, opening the master wrap, checking the verification token) next to a raw OpenSSL PBKDF2-HMAC-SHA256
// of 600,000 iterations, in the same run. The "ratio" counter is unlock time over raw time (median of pairs).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/key_labels.h"
#include "bench/bench_await.h"
#include "host/core/kdf_channel.h"
#include "platform/channel/binary_messenger.h"
#include "platform/crypto/base64.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace {

using Clock = std::chrono::steady_clock;

using kv::bench::await;

struct Harness {
  Harness() {
    static int argc = 1;
    static char name[] = "unlock_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    pair = std::make_unique<kv::MessengerPair>();
    window = std::make_unique<QObject>();
    kv::host::registerKdfChannel(pair->host(), window.get());
    kv::KdfService::setMessenger(&pair->application());
    store = std::make_shared<kv::MemorySecureKeyValueStore>();
    kv::SecureStorageFacade::resetForTesting();
    kv::SecureStorageFacade::setBackend(store);

    const kv::SecureBytes dek = kv::CryptoService::_generateRandomBytes(32);
    const kv::DekWrap wrap = await(kv::CryptoService::_wrapDek(QString::fromLatin1(kPassword), dek.clone()));
    const std::string_view verification = kv::key_labels::kVerificationText;
    const QByteArray text(verification.data(), qsizetype(verification.size()));
    store->setContents({{kv::key_store::kMasterSalt, wrap.salt},
                        {kv::key_store::kWrappedDekMaster, wrap.wrapped},
                        {kv::key_store::kVerificationToken,
                         kv::CryptoService::sealBytes(dek, kv::byteView(text))}});
    salt = *kv::crypto::fromBase64(wrap.salt.mid(7));
    // The one-time self-test happens at the first unlock of a process; take it out of the loop.
    await(kv::KdfService::_nativeAvailable());
  }

  static constexpr const char* kPassword = "correct horse battery staple";
  std::unique_ptr<kv::MessengerPair> pair;
  std::unique_ptr<QObject> window;
  std::shared_ptr<kv::MemorySecureKeyValueStore> store;
  kv::SecureBytes salt;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each iteration times one unlock and one raw derivation back to back, the order alternating, so both see the
// same machine load; the ratio is the median of the per-iteration ratios, which a busy machine moves far less
// than a ratio of sums.
void BM_UnlockBesideRawPbkdf2(benchmark::State& state) {
  static Harness* harness = new Harness;
  std::vector<double> unlockMs, rawMs, ratios;
  unsigned char out[32];
  const auto unlock = [&] {
    const auto t0 = Clock::now();
    const bool unlocked =
        await(kv::CryptoService::unlockWithPassword(QString::fromLatin1(Harness::kPassword)));
    const auto t1 = Clock::now();
    if (!unlocked) state.SkipWithError("unlock failed");
    kv::CryptoService::lock();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  const auto raw = [&] {
    const auto t0 = Clock::now();
    PKCS5_PBKDF2_HMAC(Harness::kPassword, int(strlen(Harness::kPassword)), harness->salt.data(),
                      int(harness->salt.size()), 600000, EVP_sha256(), sizeof out, out);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(out);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  for (auto _ : state) {
    double u = 0;
    double r = 0;
    if (unlockMs.size() % 2 == 0) {
      u = unlock();
      r = raw();
    } else {
      r = raw();
      u = unlock();
    }
    unlockMs.push_back(u);
    rawMs.push_back(r);
    ratios.push_back(r > 0 ? u / r : 0);
  }
  state.counters["unlock_ms"] = benchmark::Counter(median(unlockMs));
  state.counters["raw_ms"] = benchmark::Counter(median(rawMs));
  state.counters["ratio"] = benchmark::Counter(median(ratios));
}
BENCHMARK(BM_UnlockBesideRawPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
