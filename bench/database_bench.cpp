// Speeds of the vault database with 10,000 items of about 1.5 KB each: the insert in one transaction, the read of
// every row with its decrypted payload, one compare-and-write, beside two floors measured in the same run (AES-GCM
// open alone, and open plus a fast JSON parse). Peak memory is reported as a counter.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/services/crypto_service.h"
#include "bench/bench_vault_items.h"
#include "app/services/windows_database_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace {

using namespace kv;
using bench::realisticPayload;

constexpr int kItems = 10'000;

template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> captured(QCoro::Task<T> task) {
  std::pair<std::optional<T>, std::exception_ptr> out;
  try {
    out.first.emplace(co_await std::move(task));
  } catch (...) {
    out.second = std::current_exception();
  }
  co_return out;
}

struct Failure {
  std::exception_ptr error;
};

QCoro::Task<Failure> capturedVoid(QCoro::Task<> task) {
  Failure failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure.error = std::current_exception();
  }
  co_return failure;
}

template <typename T>
T run(QCoro::Task<T> task) {
  auto out = QCoro::waitFor(captured(std::move(task)));
  if (out.second) std::rethrow_exception(out.second);
  return std::move(*out.first);
}

void runVoid(QCoro::Task<> task) {
  const Failure failure = QCoro::waitFor(capturedVoid(std::move(task)));
  if (failure.error) std::rethrow_exception(failure.error);
}

struct Env {
  Env() {
    static int argc = 1;
    static char name[] = "database_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    memory = std::make_shared<MemorySecureKeyValueStore>();
    SecureStorageFacade::setBackend(memory);
    prefs = std::make_unique<PreferencesStore>(dir.path());
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    const SecureBytes dek = crypto::randomBytes(32);
    CryptoService::_setDek(dek);
    service = std::make_unique<WindowsDatabaseService>();
    const QString folder = dir.filePath(QStringLiteral("data"));
    service->setDataFolderForTesting([folder] { return folder; });
    for (int i = 0; i < kItems; ++i) {
      const Json payload = realisticPayload(i);
      const QByteArray plain = dumpJson(payload);
      payloadBytes += plain.size();
      VaultItem item;
      bench::fillSealedItem(item, i, payload, CryptoService::_requireDek());
      items << item;
    }
  }

  void clearTable() {
    auto db = run(service->database());
    runVoid(db->execute(QStringLiteral("DELETE FROM VaultItems")));
  }

  void fill() {
    clearTable();
    runVoid(service->writeImport(items, clock->nowMs(), {}));
  }

  std::unique_ptr<QCoreApplication> app;
  QTemporaryDir dir;
  std::shared_ptr<MemorySecureKeyValueStore> memory;
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::unique_ptr<WindowsDatabaseService> service;
  QList<VaultItem> items;
  qint64 payloadBytes = 0;
};

Env& env() {
  static Env* instance = new Env();
  return *instance;
}

// The two floors for all items, in milliseconds, measured once in this run (the best of a few passes).
struct Floors {
  double open = 0;
  double openAndParse = 0;
};

double bestOf(const std::function<void()>& pass) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

const Floors& floors() {
  static const Floors measured = [] {
    Env& e = env();
    const SecureBytes& key = CryptoService::_requireDek();
    Floors f;
    f.open = bestOf([&] {
      for (const VaultItem& item : e.items) benchmark::DoNotOptimize(CryptoService::openBytes(key, item.encryptedPayload));
    });
    simdjson::dom::parser parser;
    f.openAndParse = bestOf([&] {
      for (const VaultItem& item : e.items) {
        const SecureBytes plain = CryptoService::openBytes(key, item.encryptedPayload);
        simdjson::dom::element doc;
        if (parser.parse(reinterpret_cast<const char*>(plain.data()), plain.size()).get(doc)) std::abort();
        benchmark::DoNotOptimize(doc);
      }
    });
    return f;
  }();
  return measured;
}

// The measured time per iteration beside both floors (for the single compare-and-write, beside the floors'
// cost of one item).
void reportRatios(benchmark::State& state, double totalMs, double floorItems) {
  if (state.iterations() == 0) return;
  const double perIteration = totalMs / static_cast<double>(state.iterations());
  const Floors& f = floors();
  state.counters["floor_open_ms"] = f.open * floorItems / kItems;
  state.counters["floor_open_parse_ms"] = f.openAndParse * floorItems / kItems;
  state.counters["x_open_floor"] = perIteration / (f.open * floorItems / kItems);
  state.counters["x_open_parse_floor"] = perIteration / (f.openAndParse * floorItems / kItems);
}

// Wall time of the timed part of each iteration, for the ratios.
class Stopwatch {
 public:
  void start() { start_ = std::chrono::steady_clock::now(); }
  void stop() { totalMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count(); }
  double totalMs() const { return totalMs_; }

 private:
  std::chrono::steady_clock::time_point start_;
  double totalMs_ = 0;
};

void reportPeak(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["avg_payload_B"] = static_cast<double>(env().payloadBytes) / kItems;
}

// Per-iteration time of the insert of all rows in this run, for the re-encryption's ratio.
double& insertMs() {
  static double ms = 0;
  return ms;
}

void BM_InsertAllInOneTransaction(benchmark::State& state) {
  Env& e = env();
  floors();
  Stopwatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    e.clearTable();
    state.ResumeTiming();
    watch.start();
    runVoid(e.service->writeImport(e.items, e.clock->nowMs(), {}));
    watch.stop();
  }
  if (state.iterations() > 0) insertMs() = watch.totalMs() / static_cast<double>(state.iterations());
  reportRatios(state, watch.totalMs(), kItems);
  reportPeak(state);
}
BENCHMARK(BM_InsertAllInOneTransaction)->Unit(benchmark::kMillisecond);

// A key renewal's re-encryption of the same 10,000 rows in one transaction, beside the insert above (run first in
// this program, so x_insert compares both in the same run). Each pass renews to the other of two keys, so every
// row opens under the handle's old key as in a real renewal.
void BM_ReencryptAllInOneTransaction(benchmark::State& state) {
  Env& e = env();
  e.fill();
  auto db = run(e.service->database());
  const SecureBytes first = CryptoService::_requireDek().clone();
  const SecureBytes second = crypto::randomBytes(32);
  _PendingRotation record;
  record.from = VaultKeyIdentity{QStringLiteral("bench"), 0, CryptoService::dekIdFor(first)};
  record.to = VaultKeyIdentity{QStringLiteral("bench"), 1, CryptoService::dekIdFor(second)};
  const DekRotation forward = CryptoService::_rotationOf(record, first, second, Json::array());
  std::swap(record.from, record.to);
  const DekRotation back = CryptoService::_rotationOf(record, second, first, Json::array());
  qint64 generation = 0;
  Stopwatch watch;
  for (auto _ : state) {
    const DekRotation& rotation = generation % 2 == 0 ? forward : back;
    ++generation;
    auto transform = DatabaseService::keepUnreadableRows([&rotation](const QString& text) { return rotation.reencrypt(text); });
    watch.start();
    runVoid(e.service->reencryptAllOn(db, transform, generation, rotation.to.dekId));
    watch.stop();
  }
  if (state.iterations() > 0 && insertMs() > 0) {
    state.counters["insert_ms"] = insertMs();
    state.counters["x_insert"] = watch.totalMs() / static_cast<double>(state.iterations()) / insertMs();
  }
  runVoid(e.service->clearDekMarkers());
  e.fill();
}
BENCHMARK(BM_ReencryptAllInOneTransaction)->Unit(benchmark::kMillisecond);

// Reads every row with its decrypted payload. With `reopen`, each read is the first after the vault is opened (at
// unlock), when no page is in the engine's cache yet; otherwise the pages are cached, as for every read after a
// change. The result is freed outside the timed part.
void readAll(benchmark::State& state, bool reopen) {
  Env& e = env();
  e.fill();
  floors();
  Stopwatch watch;
  for (auto _ : state) {
    if (reopen) {
      state.PauseTiming();
      runVoid(e.service->closeDatabase());
      run(e.service->database());
      state.ResumeTiming();
    }
    watch.start();
    auto all = std::make_unique<VaultItemsWithPayloads>(run(e.service->getAllVaultItemsWithPayloads()));
    watch.stop();
    if (all->items.size() != kItems) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(*all);
    state.PauseTiming();
    all.reset();
    state.ResumeTiming();
  }
  reportRatios(state, watch.totalMs(), kItems);
  reportPeak(state);
}

void BM_ReadAllWithPayloadsAndDecrypt(benchmark::State& state) { readAll(state, false); }
BENCHMARK(BM_ReadAllWithPayloadsAndDecrypt)->Unit(benchmark::kMillisecond);

void BM_ReadAllFirstAfterOpen(benchmark::State& state) { readAll(state, true); }
BENCHMARK(BM_ReadAllFirstAfterOpen)->Unit(benchmark::kMillisecond);

void BM_OneCompareAndWrite(benchmark::State& state) {
  Env& e = env();
  e.fill();
  VaultItem item = e.items[kItems / 2];
  floors();
  Stopwatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    VaultItem next = item;
    const QByteArray plain = dumpJson(realisticPayload(kItems / 2));
    next.encryptedPayload = CryptoService::sealBytes(CryptoService::_requireDek(), byteView(plain));
    state.ResumeTiming();
    watch.start();
    if (!run(e.service->writeVaultItemIfUnchanged(next, item.encryptedPayload))) state.SkipWithError("not written");
    watch.stop();
    item.encryptedPayload = next.encryptedPayload;
  }
  reportRatios(state, watch.totalMs(), 1);
  reportPeak(state);
}
BENCHMARK(BM_OneCompareAndWrite)->Unit(benchmark::kMillisecond);

void BM_Floor_AesGcmOpen(benchmark::State& state) {
  Env& e = env();
  const SecureBytes& key = CryptoService::_requireDek();
  for (auto _ : state) {
    for (const VaultItem& item : e.items) benchmark::DoNotOptimize(CryptoService::openBytes(key, item.encryptedPayload));
  }
  reportPeak(state);
}
BENCHMARK(BM_Floor_AesGcmOpen)->Unit(benchmark::kMillisecond);

void BM_Floor_AesGcmOpenPlusSimdjson(benchmark::State& state) {
  Env& e = env();
  const SecureBytes& key = CryptoService::_requireDek();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const VaultItem& item : e.items) {
      const SecureBytes plain = CryptoService::openBytes(key, item.encryptedPayload);
      simdjson::dom::element doc;
      if (parser.parse(reinterpret_cast<const char*>(plain.data()), plain.size()).get(doc)) {
        state.SkipWithError("parse failed");
      }
      benchmark::DoNotOptimize(doc);
    }
  }
  reportPeak(state);
}
BENCHMARK(BM_Floor_AesGcmOpenPlusSimdjson)->Unit(benchmark::kMillisecond);

}  // namespace
