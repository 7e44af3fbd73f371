// The export's check that the vault has anything to export, side by side at 10 and at 50,000 live items in one
// run: it stops at the first item outside the trash, so the large vault answers within 1.5 times the small one's
// time (the counter x_small_vault).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

#include "app/services/crypto_service.h"
#include "app/services/windows_database_service.h"
#include "bench/bench_vault_items.h"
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

// Builds two vaults in one process-wide environment, reached through env(), and times
// hasLiveVaultItem() on the one the argument picks. The first env() call does the whole setup,
// from application, storage and clock to the data key and both filled databases. The 10-item run
// leaves its time per check in smallSeconds() and the larger run is divided by it, so the small
// argument has to be registered first.
template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// One vault database per size, each in a folder of its own.
struct Vault {
  explicit Vault(int items) {
    const QString folder = dir.filePath(QStringLiteral("data"));
    service = std::make_unique<WindowsDatabaseService>();
    // The lambda keeps its own copy of the path, because it outlives this constructor's local.
    service->setDataFolderForTesting([folder] { return folder; });
    QList<VaultItem> rows;
    for (int i = 0; i < items; ++i) {
      VaultItem item;
      bench::fillSealedItem(item, i, bench::realisticPayload(i), CryptoService::_requireDek());
      rows << item;
    }
    QCoro::waitFor(service->writeImport(rows, 1'700'000'000'000LL, {}));
  }
  // Declared before service so that it is destroyed after it: the folder is removed once the
  // database object is gone.
  QTemporaryDir dir;
  std::unique_ptr<WindowsDatabaseService> service;
};

struct Env {
  Env() {
    // QCoreApplication keeps a reference to argc and uses argv later, so both must outlive this
    // constructor.
    static int argc = 1;
    static char name[] = "export_check_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    SecureStorageFacade::setBackend(memory);
    prefs = std::make_unique<PreferencesStore>(home.path());
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    // Must come before the vaults, whose constructor seals each item with the key from
    // _requireDek().
    CryptoService::_setDek(crypto::randomBytes(32));
    small = std::make_unique<Vault>(10);
    large = std::make_unique<Vault>(50'000);
  }
  std::unique_ptr<QCoreApplication> app;
  QTemporaryDir home;
  std::shared_ptr<MemorySecureKeyValueStore> memory = std::make_shared<MemorySecureKeyValueStore>();
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::unique_ptr<Vault> small;
  std::unique_ptr<Vault> large;
};

Env& env() {
  static Env* instance = new Env();
  return *instance;
}

double& smallSeconds() {
  static double seconds = 0;
  return seconds;
}

void BM_ExportCheck(benchmark::State& state) {
  // The first env() call fills both databases here, before start is read and before the loop
  // starts the library's timer.
  Vault& vault = state.range(0) == 10 ? *env().small : *env().large;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(run(vault.service->hasLiveVaultItem()));
  const double perCheck =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  // The library may call this function several times while it settles the iteration count; the
  // last small run wins.
  if (state.range(0) == 10) smallSeconds() = perCheck;
  // Still zero when a filter leaves out the small run, and then no counter is set. A check of 3 µs
  // against 2.5 µs gives 1.2; the small run itself gives 1.
  if (smallSeconds() > 0) state.counters["x_small_vault"] = perCheck / smallSeconds();
}
BENCHMARK(BM_ExportCheck)->Arg(10)->Arg(50'000)->Unit(benchmark::kMicrosecond);

}  // namespace
