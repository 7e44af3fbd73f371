// One master-password unlock as the application does it (derivation through the host's key-derivation channel,
// opening the master wrap, checking the verification token) next to a raw OpenSSL PBKDF2-HMAC-SHA256 of
// 600,000 iterations, in the same run. The "ratio" counter is unlock time over raw time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>

#include <openssl/evp.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/key_labels.h"
#include "host/core/kdf_channel.h"
#include "platform/channel/binary_messenger.h"
#include "platform/crypto/base64.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
QCoro::Task<std::optional<T>> settled(QCoro::Task<T> task, std::exception_ptr* error) {
  try {
    co_return std::optional<T>(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  co_return std::nullopt;
}

template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr error;
  std::optional<T> value = QCoro::waitFor(settled(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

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
    const QByteArray text(kv::key_labels::kVerificationText.data(), qsizetype(kv::key_labels::kVerificationText.size()));
    store->setContents({{kv::key_store::kMasterSalt, wrap.salt},
                        {kv::key_store::kWrappedDekMaster, wrap.wrapped},
                        {kv::key_store::kVerificationToken, kv::CryptoService::sealBytes(dek, kv::byteView(text))}});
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

void BM_UnlockBesideRawPbkdf2(benchmark::State& state) {
  static Harness* harness = new Harness;
  double unlockSeconds = 0;
  double rawSeconds = 0;
  unsigned char out[32];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool unlocked = await(kv::CryptoService::unlockWithPassword(QString::fromLatin1(Harness::kPassword)));
    const auto t1 = Clock::now();
    PKCS5_PBKDF2_HMAC(Harness::kPassword, int(strlen(Harness::kPassword)), harness->salt.data(),
                      int(harness->salt.size()), 600000, EVP_sha256(), sizeof out, out);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(out);
    if (!unlocked) state.SkipWithError("unlock failed");
    kv::CryptoService::lock();
    unlockSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["unlock_ms"] = benchmark::Counter(unlockSeconds * 1000 / double(state.iterations()));
  state.counters["raw_ms"] = benchmark::Counter(rawSeconds * 1000 / double(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(rawSeconds > 0 ? unlockSeconds / rawSeconds : 0);
}
BENCHMARK(BM_UnlockBesideRawPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
