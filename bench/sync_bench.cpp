// One full sync run of 10,000 items against a store in memory: the upload of a vault the store lacks, and the
// download and local write of a file the vault lacks. The longest stretch the event loop went without turning is
// reported as max_ui_slice_ms (goal: 50 ms or less; the sync text is built, sealed, opened and read, and the merge
// planned, on workers). On a busy machine that stretch also holds the time the UI thread waited for a processor:
// max_ui_busy_ms is the processor time the UI thread itself spent in its longest stretch.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

#include "app/state/preferences_store_provider.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_service.h"
#include "app/services/windows_database_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/app/sync/fake_cloud_store.h"
#include "tests/support/await_task.h"
#include "bench/bench_slice_probe.h"

namespace {

using namespace kv;
using kv::bench::SliceProbe;

constexpr int kItems = 10'000;

template <typename T>
T run(QCoro::Task<T> task) {
  return kv::test::await(std::move(task));
}

QCoro::Task<bool> done(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

struct Env {
  Env() {
    static int argc = 1;
    static char name[] = "sync_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    memory = std::make_shared<MemorySecureKeyValueStore>(QMap<QString, QString>{
        {QStringLiteral("recovery_salt"), QStringLiteral("bench-salt")},
        {QStringLiteral("wrapped_dek_recovery"), QStringLiteral("bench-wrap")},
        {QStringLiteral("verification_token"), QStringLiteral("bench-token")}});
    SecureStorageFacade::setBackend(memory);
    prefs = std::make_unique<PreferencesStore>(dir.path());
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    scope.override<PreferencesStore>(preferencesStoreProvider,
                                     std::shared_ptr<PreferencesStore>(prefs.get(), [](PreferencesStore*) {}));
    CryptoService::_setDek(crypto::randomBytes(32));
    service = std::make_shared<WindowsDatabaseService>();
    const QString folder = dir.filePath(QStringLiteral("data"));
    service->setDataFolderForTesting([folder] { return folder; });
    scope.override<DatabaseService>(databaseServiceProvider, std::static_pointer_cast<DatabaseService>(service));
    sync = &scope.read(syncServiceProvider);
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i);
      const Json payload{{"title", "Account " + n},     {"username", "user" + n + "@example.org"},
                         {"password", "Xq7!vR2#pL9$" + n}, {"url", "https://login.example.org/" + n},
                         {"notes", std::string(420, 'n')}, {"created_at", 1'690'000'000'000 + i},
                         {"updated_at", 1'700'000'000'000 + i}};
      VaultItem item;
      item.id = QStringLiteral("item-%1").arg(i);
      item.title = QStringLiteral("Account %1").arg(i);
      item.createdAt = 1'690'000'000'000 + i;
      item.updatedAt = 1'700'000'000'000 + i;
      item.encryptedPayload = CryptoService::sealBytes(CryptoService::_requireDek(), byteView(dumpJson(payload)));
      items << item;
    }
    fullFile = run(sync->_encryptVaultItems(items));
  }

  void clearTable() {
    auto db = run(service->database());
    run(done(db->execute(QStringLiteral("DELETE FROM VaultItems"))));
  }

  std::unique_ptr<QCoreApplication> app;
  QTemporaryDir dir;
  std::shared_ptr<MemorySecureKeyValueStore> memory;
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<WindowsDatabaseService> service;
  SyncService* sync = nullptr;
  QList<VaultItem> items;
  QString fullFile;
};

Env& env() {
  static Env* instance = new Env();
  return *instance;
}

// Times one run per iteration after `prepare`, and reports the longest event-loop stretch of all runs.
void measureRuns(benchmark::State& state, const std::function<void(kv::test::FakeCloudStore&)>& prepare,
                 const std::function<bool(const std::optional<int>&, const kv::test::FakeCloudStore&)>& check) {
  Env& e = env();
  double longest = 0;
  double busiest = 0;
  auto store = std::make_shared<kv::test::FakeCloudStore>();
  for (auto _ : state) {
    state.PauseTiming();
    e.clearTable();
    prepare(*store);
    state.ResumeTiming();
    SliceProbe probe;
    const std::optional<int> written = run(e.sync->autoSync(store));
    longest = std::max(longest, probe.longestMs());
    busiest = std::max(busiest, probe.busiestMs());
    if (!check(written, *store)) state.SkipWithError("the run did not sync every item");
  }
  state.counters["max_ui_slice_ms"] = longest;
  state.counters["max_ui_busy_ms"] = busiest;
  state.counters["file_MiB"] = store->content ? double(store->content->size()) / (1024.0 * 1024.0) : 0.0;
}

// The vault holds 10,000 items and the store nothing: one run uploads them all.
void BM_FullSyncUpload(benchmark::State& state) {
  measureRuns(
      state,
      [](kv::test::FakeCloudStore& store) {
        run(done(env().service->writeImport(env().items, env().clock->nowMs(), {})));
        store.content.reset();
      },
      [](const std::optional<int>& written, const kv::test::FakeCloudStore& store) {
        return written.has_value() && store.content.has_value();
      });
}
BENCHMARK(BM_FullSyncUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store holds 10,000 items and the vault none: one run writes them all locally.
void BM_FullSyncDownload(benchmark::State& state) {
  measureRuns(
      state, [](kv::test::FakeCloudStore& store) { store.write(env().fullFile); },
      [](const std::optional<int>& written, const kv::test::FakeCloudStore&) { return written == kItems; });
}
BENCHMARK(BM_FullSyncDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
