// The backup file and the plain CSV with 10,000 items of about 1.5 KB each, side by side in one run: the read of
// every row with its payload (the floor), the backup's export and import, the key derivation of both timed apart
// (subtract it from each), and the CSV build beside Python's csv.writer on the same rows.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

#include "app/services/backup_service.h"
#include "app/services/crypto_service.h"
#include "app/services/key_file_io.h"
#include "app/services/plain_export_service.h"
#include "app/services/windows_database_service.h"
#include "bench/bench_await.h"
#include "bench/bench_python.h"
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

// Times work on one shared vault of generated items, built inside this process with its own
// temporary folder, secure store and key. Apart from the key derivation, the benchmarks fetch it
// from vault() before their timed loop, so filling it is not part of their figures. Asynchronous
// services are driven to their end through bench::await, which also rethrows what a task throws.
// The import benchmark empties the table and restores it with refill(), because the CSV benchmarks
// registered after it read the same rows.
constexpr int kCount = 10'000;
const QString kPassword = QStringLiteral("Backup-Bench-Password-2041");

// One vault for the whole run, filled with the generated items in one transaction.
struct Vault {
  Vault() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static and not locals of the constructor.
    static int argc = 1;
    static char name[] = "backup_bench";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    SecureStorageFacade::setBackend(std::make_shared<MemorySecureKeyValueStore>());
    preferences = std::make_unique<PreferencesStore>(folder.path());
    // The callback captures `this`, so the Vault must stay at one address; vault() keeps it in a
    // static that is not moved.
    CryptoService::setPreferencesSource([this] { return preferences.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    // The key must be set before the loop below, which seals each payload under what _requireDek()
    // returns.
    CryptoService::_setDek(crypto::randomBytes(32));
    database = std::make_unique<WindowsDatabaseService>();
    const QString data = folder.filePath(QStringLiteral("data"));
    // The folder has to be redirected before refill() opens the database, so that the rows land in
    // the temporary directory.
    database->setDataFolderForTesting([data] { return data; });
    for (int i = 0; i < kCount; ++i) {
      VaultItem item;
      bench::fillSealedItem(item, i, bench::realisticPayload(i), CryptoService::_requireDek());
      generated << item;
    }
    // The sealed items stay in `generated`, so a later refill() writes the same rows again without
    // sealing them anew.
    refill();
    backup = std::make_unique<BackupService>(*database, nullptr, std::make_shared<PosixKeyFileIo>());
  }

  // Deletes first and then writes, so the table ends with exactly the kCount generated rows
  // whatever it held before.
  void refill() {
    auto db = bench::await(database->database());
    bench::awaitVoid(db->execute(QStringLiteral("DELETE FROM VaultItems")));
    bench::awaitVoid(database->writeImport(generated, clock->nowMs(), {}));
  }

  // Members are destroyed in reverse order: the backup service goes before the database it was
  // given, the database before the temporary folder with its files, and the application last.
  std::unique_ptr<QCoreApplication> application;
  QTemporaryDir folder;
  std::unique_ptr<PreferencesStore> preferences;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  // Built on *clock, so it must be declared after it.
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::unique_ptr<WindowsDatabaseService> database;
  std::unique_ptr<BackupService> backup;
  QList<VaultItem> generated;
};

Vault& vault() {
  static Vault instance;
  return instance;
}

// The two label functions hand back their argument unchanged, and both CSV benchmarks use these
// labels, so they work on the same cell texts.
PlainExportLabels labels() {
  PlainExportLabels out;
  out.fieldLabel = [](const QString& key) { return key; };
  out.folderLabel = [](const QString& name) { return name; };
  out.tagsLabel = QStringLiteral("Tags");
  return out;
}

void BM_ReadAllItemsWithPayloads(benchmark::State& state) {
  Vault& v = vault();
  for (auto _ : state) benchmark::DoNotOptimize(bench::await(v.database->getAllVaultItemsWithPayloads()));
}
BENCHMARK(BM_ReadAllItemsWithPayloads)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BackupKeyDerivation(benchmark::State& state) {
  // One salt for the whole run, drawn before the loop so that only the derivation is timed.
  const QByteArray salt = crypto::randomBytes(32).toByteArray();
  for (auto _ : state) benchmark::DoNotOptimize(bench::await(BackupService::_deriveKey(kPassword, salt, 600'000)));
}
BENCHMARK(BM_BackupKeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BackupExport(benchmark::State& state) {
  Vault& v = vault();
  for (auto _ : state) benchmark::DoNotOptimize(bench::await(v.backup->createExportContent(kPassword)));
}
BENCHMARK(BM_BackupExport)->Unit(benchmark::kMillisecond)->Iterations(3);

// Into the emptied vault: every item of the file is written.
void BM_BackupImportIntoEmptyVault(benchmark::State& state) {
  Vault& v = vault();
  // The file must be made while the vault is still full: after the first delete below it would
  // hold no items.
  const QString file = bench::await(v.backup->createExportContent(kPassword));
  for (auto _ : state) {
    // Emptying the table is kept out of the time. Without it the second and third iterations would
    // meet items that the first had already written.
    state.PauseTiming();
    auto db = bench::await(v.database->database());
    bench::awaitVoid(db->execute(QStringLiteral("DELETE FROM VaultItems")));
    state.ResumeTiming();
    // A refused import ends the benchmark with an error, since its short time would otherwise pass
    // for a fast import.
    if (!bench::await(v.backup->importVaultFromContent(file, kPassword))) state.SkipWithError("import refused");
  }
  v.refill();
}
BENCHMARK(BM_BackupImportIntoEmptyVault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildCsv(benchmark::State& state) {
  Vault& v = vault();
  // Rows and payloads are read before the loop, so the figure covers building the text from memory
  // and no database work.
  const VaultItemsWithPayloads all = bench::await(v.database->getAllVaultItemsWithPayloads());
  const PlainExportLabels names = labels();
  for (auto _ : state) benchmark::DoNotOptimize(PlainExportService::buildCsv(all.items, all.payloads, names));
}
BENCHMARK(BM_BuildCsv)->Unit(benchmark::kMillisecond)->Iterations(10);

// Python's csv.writer on the same cells into memory: the cells are handed over as JSON outside the timed part,
// and the script reports the median of its writes.
void BM_PythonCsvWriterSameRows(benchmark::State& state) {
  Vault& v = vault();
  const VaultItemsWithPayloads all = bench::await(v.database->getAllVaultItemsWithPayloads());
  const PlainExportLabels names = labels();
  QJsonArray rows;
  // The header goes in as the first row, so 10,000 items make 10,001 rows for the writer.
  rows.append(QJsonArray::fromStringList(PlainExportService::kHeader));
  for (const VaultItem& item : all.items) {
    rows.append(QJsonArray::fromStringList(PlainExportService::rowFor(item, all.payloads.value(item.id), true, names)));
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("rows.json"));
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(rows).toJson(QJsonDocument::Compact)) < 0) {
    state.SkipWithError("cannot write the rows");
    return;
  }
  // Closing flushes what QFile still buffers; Python opens the file by its path and would
  // otherwise read a cut-off JSON text.
  out.close();
  kv::bench::reportPythonMedian(state, QStringLiteral("rows = json.load(open(sys.argv[1]))\n"),
                                QStringLiteral("    buffer = io.StringIO()\n"
                                               "    csv.writer(buffer).writerows(rows)\n"
                                               "    text = buffer.getvalue()\n"),
                                20, path);
}
// The script runs once and takes the median of 20 writes; the 10 iterations here all report that
// one number through SetIterationTime.
BENCHMARK(BM_PythonCsvWriterSameRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
