// The import's vault side with 10,000 candidates and a 10,000-item vault, side by side in one run: the preview
// (vault read, comparable entries, review) beside the review build alone over the same entries, and the apply of
// 10,000 new items (sealed, one import write) beside the database's insert of 10,000 sealed rows. The preview
// and the apply also report the longest stretch the event loop did not turn, in wall time (block_ms) and in the
// main thread's own CPU time (block_cpu_ms, which a loaded machine's scheduling does not lengthen).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

#include "app/services/crypto_service.h"
#include "app/services/import/import_service.h"
#include "app/services/plain_export_service.h"
#include "app/services/windows_database_service.h"
#include "bench/bench_await.h"
#include "bench/bench_slice_probe.h"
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

// Times the steps of an import on one shared Vault: the preview, its separate parts, the apply and
// the plain database write. vault() makes the Vault on first use, and each benchmark calls fill()
// to bring the table to the state it needs, so none depends on what ran before it. The candidates
// and the sealed rows are built once and reused, which keeps the compared times on equal input.
// main() drops the Vault itself, because its teardown still needs the application and static
// services.
constexpr int kCount = 10'000;

// The label functions return their argument unchanged, so label lookup adds next to nothing to the
// times.
PlainExportLabels labels() {
  PlainExportLabels l;
  l.fieldLabel = [](const QString& key) { return key; };
  l.folderLabel = [](const QString& name) { return name; };
  l.tagsLabel = QStringLiteral("Tags");
  return l;
}

// Logins of distinct sites, none of them in the vault.
ImportParseResult candidates() {
  ImportParseResult result;
  for (int i = 0; i < kCount; ++i) {
    ImportCandidate c;
    c.number = i + 2;
    c.url = QStringLiteral("https://www.site%1.com/login").arg(i);
    c.title = QStringLiteral("site%1.com").arg(i);
    c.username = QStringLiteral("imported%1@example.org").arg(i);
    c.password = QStringLiteral("Imported-Pa55-%1").arg(i);
    result.candidates.append(c);
  }
  return result;
}

// Holds the import service and all it stands on. The order in the constructor matters: the key is
// set before the items are sealed with it, and the scope gets its overrides before the service is
// built from it.
struct Vault {
  Vault() {
    static int argc = 1;
    static char name[] = "import_flow_bench";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    SecureStorageFacade::setBackend(std::make_shared<MemorySecureKeyValueStore>());
    preferences = std::make_unique<PreferencesStore>(folder.path());
    CryptoService::setPreferencesSource([this] { return preferences.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    CryptoService::_setDek(crypto::randomBytes(32));
    database = std::make_unique<WindowsDatabaseService>();
    const QString data = folder.filePath(QStringLiteral("data"));
    database->setDataFolderForTesting([data] { return data; });
    // The empty deleter leaves ownership with the unique_ptr; the scope only borrows the database.
    // The destructor resets database while the scope still holds this pointer, and a normal
    // deleter would then delete it a second time.
    scope.override<DatabaseService>(databaseServiceProvider,
                                    std::shared_ptr<DatabaseService>(database.get(), [](DatabaseService*) {}));
    service = std::make_unique<ImportService>(scope);
    // Sealing happens once, here, so fill() and the insert benchmark write ready rows and spend no
    // time on encryption.
    for (int i = 0; i < kCount; ++i) {
      VaultItem item;
      bench::fillSealedItem(item, i, bench::realisticPayload(i), CryptoService::_requireDek());
      generated << item;
    }
    result = candidates();
  }

  // Everything the setup put in place goes while the application and the statics it used still stand.
  ~Vault() {
    service.reset();
    // Closing is asynchronous, so it is awaited before the object it runs on is deleted.
    if (database) bench::awaitVoid(database->closeDatabase());
    database.reset();
    log::setSink({});
    CryptoService::resetForTesting();
    // The installed lambda captured this, so it is replaced before the preferences member is
    // destroyed.
    CryptoService::setPreferencesSource({});
    SecureStorageFacade::resetForTesting();
  }

  // Deletes every row first, so the table ends at 0 or 10,000 rows whatever the last benchmark
  // left. After an apply that added 10,000 items, fill(true) still ends at 10,000, not 20,000.
  void fill(bool full) {
    auto db = bench::await(database->database());
    bench::awaitVoid(db->execute(QStringLiteral("DELETE FROM VaultItems")));
    if (full) bench::awaitVoid(database->writeImport(generated, clock->nowMs(), {}));
  }

  // Declared first and so destroyed last, after the members that may still need an application.
  std::unique_ptr<QCoreApplication> application;
  QTemporaryDir folder;
  std::unique_ptr<PreferencesStore> preferences;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  // Initialized from *clock, so it must stay declared after clock.
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::unique_ptr<WindowsDatabaseService> database;
  std::unique_ptr<ImportService> service;
  QList<VaultItem> generated;
  ImportParseResult result;
};

// Made by the first benchmark that needs it and gone before main returns.
std::unique_ptr<Vault> held;

// Later calls return the same Vault with the rows the last benchmark left in it, so callers run
// fill() before they rely on its contents.
Vault& vault() {
  if (!held) held = std::make_unique<Vault>();
  return *held;
}

void BM_ImportPreviewAgainstFullVault(benchmark::State& state) {
  Vault& v = vault();
  v.fill(true);
  double block = 0;
  double busiest = 0;
  for (auto _ : state) {
    // A new probe for each iteration, alive across the await, so the setup and earlier iterations
    // are not part of its readings.
    bench::SliceProbe probe;
    const ImportPreview preview = bench::await(v.service->previewFor(v.result, labels()));
    benchmark::DoNotOptimize(preview.review.rows.size());
    // The counters keep the worst iteration, not the mean: stretches of 4, 9 and 6 ms report 9.
    block = std::max(block, probe.longestMs());
    busiest = std::max(busiest, probe.busiestMs());
  }
  state.counters["block_ms"] = block;
  state.counters["block_cpu_ms"] = busiest;
}
BENCHMARK(BM_ImportPreviewAgainstFullVault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewBuildOfTheSameEntries(benchmark::State& state) {
  Vault& v = vault();
  v.fill(true);
  VaultItemsWithPayloads all = bench::await(v.database->getAllVaultItemsWithPayloads());
  // Read and converted before the loop, so the timed part is the build alone.
  const QList<ExistingLogin> existing =
      bench::await(ImportService::existingLogins(all.items, all.payloads, labels()));
  for (auto _ : state) {
    const ImportReview review = ImportReview::build(v.result, existing);
    benchmark::DoNotOptimize(review.rows.size());
  }
}
BENCHMARK(BM_ReviewBuildOfTheSameEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The preview's parts alone: the vault read with its decryption, and the comparable entries of what it read.
void BM_VaultReadOfTheFullVault(benchmark::State& state) {
  Vault& v = vault();
  v.fill(true);
  for (auto _ : state) {
    VaultItemsWithPayloads all = bench::await(v.database->getAllVaultItemsWithPayloads());
    benchmark::DoNotOptimize(all.items.size());
  }
}
BENCHMARK(BM_VaultReadOfTheFullVault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExistingLoginsOfTheFullVault(benchmark::State& state) {
  Vault& v = vault();
  v.fill(true);
  const VaultItemsWithPayloads all = bench::await(v.database->getAllVaultItemsWithPayloads());
  for (auto _ : state) {
    const QList<ExistingLogin> existing =
        bench::await(ImportService::existingLogins(all.items, all.payloads, labels()));
    benchmark::DoNotOptimize(existing.size());
  }
}
BENCHMARK(BM_ExistingLoginsOfTheFullVault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportApplyTenThousandNewItems(benchmark::State& state) {
  Vault& v = vault();
  double block = 0;
  double busiest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass adds its items to the vault, so the table is emptied again; otherwise the second
    // pass would meet its own logins from the first.
    v.fill(false);
    // The preview is made while the timer is paused, since apply() needs one but its cost is
    // measured elsewhere.
    const ImportPreview preview = bench::await(v.service->previewFor(v.result, labels()));
    const ImportReviewSelection selection = preview.review.defaults();
    state.ResumeTiming();
    // Created after the preview, so the stretches that blocked the loop there do not count towards
    // the apply.
    bench::SliceProbe probe;
    const ImportApplyResult done =
        bench::await(v.service->apply(preview, selection, labels(), ImportFieldLabels{}));
    block = std::max(block, probe.longestMs());
    busiest = std::max(busiest, probe.busiestMs());
    // A partial import would pass for a fast one, so the run is marked as failed unless all 10,000
    // were added.
    if (done.added != kCount) state.SkipWithError("not every item was added");
  }
  state.counters["block_ms"] = block;
  state.counters["block_cpu_ms"] = busiest;
}
BENCHMARK(BM_ImportApplyTenThousandNewItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InsertTenThousandSealedRows(benchmark::State& state) {
  Vault& v = vault();
  for (auto _ : state) {
    state.PauseTiming();
    v.fill(false);
    state.ResumeTiming();
    // The same call that fill(true) makes, here on an emptied table and with only the write on the
    // clock.
    bench::awaitVoid(v.database->writeImport(v.generated, v.clock->nowMs(), {}));
  }
}
BENCHMARK(BM_InsertTenThousandSealedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Takes the flags it knows out of argv, so what is left counts as unrecognized and ends the
  // program with 1, before a Vault exists.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Does nothing when no benchmark asked for a Vault, for example when a filter matched none.
  held.reset();
  return 0;
}
