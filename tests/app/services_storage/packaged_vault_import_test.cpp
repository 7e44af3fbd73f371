/*
 * Moves a vault from an unpackaged program's data folder into a packaged one, on real files below
 * a temporary folder, and checks the outcome together with what is left in both folders. The
 * fixture seeds the source, supplies key protection, clock, timers, file access and a fake
 * database check, then runs the move directly or through the static start-up calls. Those calls
 * share process-wide state, which is reset around each fixture test. The closing test does without
 * the fixture and runs the real database check on databases it creates.
 */
#include "app/services/packaged_vault_import.h"

#include "app/services/app_data_location.h"
#include "app/services/guarded_secure_storage.h"

#include "storage_test_support.h"

#include "platform/json/json.h"
#include "platform/sql/database.h"

#include <QFile>
#include <QFileInfo>

namespace kv {
namespace {

using test::await;

// `source` lies where the path override of the last fixture test puts the roaming folder, so
// `seedVault` serves both direct runs and configured ones. `target` is used by direct runs only.
class PackagedVaultImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base.isValid());
    source = base.path() + QStringLiteral("/Roaming/Kestravin/Kestravin");
    target = base.path() + QStringLiteral("/LocalState/Kestravin");
    QDir().mkpath(source);
    PackagedVaultImport::resetForTesting();
  }
  void TearDown() override {
    PackagedVaultImport::resetForTesting();
    AppDataLocation::overrideForTesting(std::nullopt);
  }

  // Hands out the fixture's own shared fakes, so a test can still steer them after the move has
  // received them.
  PackagedVaultImport::Dependencies deps() {
    PackagedVaultImport::Dependencies d;
    d.protector = protector;
    d.clock = clock;
    d.timers = timers;
    d.io = io;
    // Reads `databaseFails` at the time of the call, which lets a test configure once, see a
    // failure, clear the flag and retry. It asks for an unlock only if there is a wrapped key and
    // no plain one.
    d.databaseCheck = [this](QString path, QStringList keys,
                             bool wrapped) -> QCoro::Task<StagedDatabaseCheck> {
      checkedPath = path;
      checkedKeys = keys;
      if (databaseFails) throw std::runtime_error("quick_check failed");
      co_return wrapped&& keys.isEmpty() ? StagedDatabaseCheck::needsUnlock : StagedDatabaseCheck::opened;
    };
    return d;
  }
  // Builds a new move each time, so a second call in one test must find the result of the first on
  // disk.
  PackagedVaultImportOutcome run() {
    PackagedVaultImport move(source, target, deps());
    return await(move.run());
  }

  // The assertion ends only this helper, not the calling test, though it still marks the test as
  // failed.
  static void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // A missing or unreadable file gives the same empty array as an empty one; use an existence
  // check where that difference matters.
  static QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Uses the protector that `deps` passes on, otherwise the move could not open the seeded file.
  QByteArray keyFile(const QByteArray& json) { return await(protector->protect(SecureBytes(json))); }
  void seedVault(
      const QByteArray& json = "{\"setup_complete\":\"1\",\"db_key\":\"p1\",\"db_key__misplaced\":\"p0\"}") {
    put(source + "/secure_storage.dat", keyFile(json));
    put(source + "/kestravin.db", "database bytes");
    put(source + "/preferences.json", "{\"app_theme\":\"ThemeMode.dark\"}");
  }

  QTemporaryDir base;
  QString source, target;
  std::shared_ptr<TestKeyFileProtector> protector = std::make_shared<TestKeyFileProtector>();
  // In milliseconds: this is 2023-11-14T22:13:20Z, the value expected below in the set-aside
  // folder's name and in the import record.
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>(1'700'000'000'000);
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<test::FaultyIo> io = std::make_shared<test::FaultyIo>();
  QString checkedPath;
  QStringList checkedKeys;
  bool databaseFails = false;
};

// A target without a key file does not count as a vault: its folder is set aside under the clock's
// time and replaced by the checked copy.
TEST_F(PackagedVaultImportTest, MovesACheckedCopyAndLeavesTheSourceAsItWas) {
  seedVault();
  put(target + "/preferences.json", "{}");  // a packaged folder with only a preferences file
  const QByteArray sourceKeyFile = bytesOf(source + "/secure_storage.dat");

  EXPECT_EQ(run(), PackagedVaultImportOutcome::imported);
  for (const char* name : {"secure_storage.dat", "kestravin.db", "preferences.json"}) {
    EXPECT_EQ(bytesOf(target + u'/' + name), bytesOf(source + u'/' + name)) << name;
  }
  EXPECT_EQ(bytesOf(source + "/secure_storage.dat"), sourceKeyFile);
  EXPECT_EQ(bytesOf(target + ".pre-import-1700000000000/preferences.json"), QByteArray("{}"));
  EXPECT_FALSE(QFileInfo::exists(target + ".import-staging"));
  // Both plain keys reach the check, the regular one first and the misplaced one as a fallback.
  EXPECT_EQ(checkedKeys, (QStringList{"p1", "p0"}));
  // The check must open the staged copy, so that neither the source nor the final folder is
  // touched by a database that may prove bad.
  EXPECT_EQ(checkedPath, target + ".import-staging/kestravin.db");

  const Json record = parseJson(bytesOf(target + "/zip_vault_import.json"));
  EXPECT_EQ(record["v"], 1);
  EXPECT_EQ(record["importedAt"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(record["files"], Json::parse(R"(["kestravin.db","secure_storage.dat","preferences.json"])"));
  // The record stays: every later start finds a vault there.
  EXPECT_EQ(run(), PackagedVaultImportOutcome::alreadyHasVault);
}

// Each case must end with its own outcome, the target's file names unchanged and no staging folder
// left. A `db_key` without the other vault entries is still no vault to move.
TEST_F(PackagedVaultImportTest, EndsWithoutTouchingTheTargetWhenThereIsNothingToMoveOrItIsUnsafe) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PackagedVaultImportOutcome outcome;
  };
  const Case cases[] = {
      {"only a database", [&] { put(source + "/kestravin.db", "db"); },
       PackagedVaultImportOutcome::noZipVault},
      {"key file without vault keys", [&] { seedVault("{\"app_language\":\"tr\",\"db_key\":\"p\"}"); },
       PackagedVaultImportOutcome::noZipVault},
      {"write-ahead log in use",
       [&] {
         seedVault();
         // A log beside the database may hold changes that the database file lacks, so a copy of
         // that file alone could be incomplete.
         put(source + "/kestravin.db-wal", "x");
       },
       PackagedVaultImportOutcome::blockedSourceInUse},
      {"source rewritten during the copy",
       [&] {
         seedVault();
         // The unpackaged program writes its database after the move copied it.
         io->fault = [this](const char* op, const QString& path) {
           if (QByteArray(op) == "write" && path.endsWith(".import-staging/kestravin.db")) {
             put(source + "/kestravin.db", "changed meanwhile");
           }
         };
       },
       PackagedVaultImportOutcome::blockedSourceInUse},
      {"key file that does not open",
       [&] {
         // Unlike a missing vault, a key file that cannot be opened is reported as a failure, so
         // the user's data is not passed over in silence.
         put(source + "/secure_storage.dat", "foreign");
         put(source + "/kestravin.db", "db");
       },
       PackagedVaultImportOutcome::failed},
      {"database fails its check",
       [&] {
         seedVault();
         databaseFails = true;
       },
       PackagedVaultImportOutcome::failed},
      {"target already holds a vault",
       [&] {
         seedVault();
         put(target + "/secure_storage.dat", keyFile("{\"master_salt\":\"s\"}"));
       },
       PackagedVaultImportOutcome::alreadyHasVault},
      {"target key file does not open",
       [&] {
         seedVault();
         // Only a backup exists here and it cannot be read. The target still counts as occupied,
         // because replacing it could lose a vault.
         put(target + "/secure_storage.dat.bak", QByteArray(30, '\0'));
       },
       PackagedVaultImportOutcome::alreadyHasVault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the temporary folder itself as well; the next two lines create it again with its
    // subfolders.
    QDir(base.path()).removeRecursively();
    QDir().mkpath(source);
    put(target + "/keep.txt", "kept");
    databaseFails = false;
    // Drops the hook of an earlier case, which would otherwise rewrite the source in every later
    // one.
    io->fault = {};
    c.arrange();
    // Taken after `arrange`, since some cases add files to the target themselves.
    const QStringList before = QDir(target).entryList(QDir::Files);
    EXPECT_EQ(run(), c.outcome);
    EXPECT_EQ(QDir(target).entryList(QDir::Files), before);
    EXPECT_FALSE(QFileInfo::exists(target + ".import-staging"));
  }
}

// With no plain key the fake check gets an empty list and `wrapped` set, and answers
// `needsUnlock`. The move accepts that answer and only logs it.
TEST_F(PackagedVaultImportTest, AWrappedOnlyDatabaseKeyStillMoves) {
  seedVault("{\"setup_complete\":\"1\",\"db_key_wrapped\":\"w\"}");
  test::LogCapture log;
  EXPECT_EQ(run(), PackagedVaultImportOutcome::imported);
  EXPECT_TRUE(log.lines.contains("PackagedVaultImport: staged database needsUnlock"));
}

// No path override is set, so the test process counts as not packaged, and even a complete source
// vault causes neither a move, a notice nor a block.
TEST_F(PackagedVaultImportTest, StaysInactiveWhileNotPackaged) {
  seedVault();
  EXPECT_EQ(await(PackagedVaultImport::prepareAtStartup()), PackagedVaultImportOutcome::notPackaged);
  EXPECT_EQ(await(PackagedVaultImport::retry()), PackagedVaultImportOutcome::notPackaged);
  EXPECT_EQ(PackagedVaultImport::noticeOutcome(), std::nullopt);
  EXPECT_NO_THROW(PackagedVaultImport::throwIfSetupBlocked());
}

TEST_F(PackagedVaultImportTest, AFailedMoveBlocksSetUpUntilTheUserChoosesANewVault) {
  AppDataLocation::overrideForTesting(AppDataLocation::TestEnvironment{
      {true, QStringLiteral("Kestravin_0123456789abc")}, base.path() + "/Local", base.path() + "/Roaming"});
  // Ask only after the override is set, as the path depends on it.
  const QString packaged = AppDataLocation::packagedDataPath();
  seedVault();
  databaseFails = true;
  PackagedVaultImport::configure(deps());
  EXPECT_EQ(await(PackagedVaultImport::prepareAtStartup()), PackagedVaultImportOutcome::failed);
  EXPECT_EQ(PackagedVaultImport::noticeOutcome(), PackagedVaultImportOutcome::failed);
  EXPECT_THROW(PackagedVaultImport::throwIfSetupBlocked(), PackagedVaultImportNotDoneException);

  // The configured check sees this change through the fixture, so the retry needs no new
  // `configure`.
  databaseFails = false;
  EXPECT_EQ(await(PackagedVaultImport::retry()), PackagedVaultImportOutcome::imported);
  EXPECT_TRUE(QFileInfo::exists(packaged + "/zip_vault_import.json"));
  EXPECT_EQ(PackagedVaultImport::noticeOutcome(), std::nullopt);

  // Forgets the finished import and its dependencies, which is why `configure` follows again.
  PackagedVaultImport::resetForTesting();
  PackagedVaultImport::configure(deps());
  // Without this the vault just imported would be found and the outcome would be
  // `alreadyHasVault`. The source can serve again because a move leaves it in place.
  QDir(packaged).removeRecursively();
  put(source + "/kestravin.db-journal", "busy");
  EXPECT_EQ(await(PackagedVaultImport::prepareAtStartup()), PackagedVaultImportOutcome::blockedSourceInUse);
  // The journal is still there, so it is the user's choice alone that clears the notice and lifts
  // the block.
  PackagedVaultImport::chooseNewVault();
  EXPECT_EQ(PackagedVaultImport::noticeOutcome(), std::nullopt);
  EXPECT_NO_THROW(PackagedVaultImport::throwIfSetupBlocked());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Takes its arguments by value because a coroutine can outlive the caller's temporaries. Without a
// key the database stays unencrypted.
QCoro::Task<> makeDatabase(QString path, std::optional<QByteArray> key) {
  sql::OpenOptions options;
  if (key) options.onConfigure = [k = *key](sql::Executor& e) { e.key(byteView(k)); };
  options.singleInstance = false;
  auto db = co_await sql::openDatabase(path, std::move(options));
  // SQLite leaves a new file empty until the first change; the table gives the later probes real
  // pages to read with their key.
  co_await db->execute(QStringLiteral("CREATE TABLE t (x INTEGER)"));
  co_await db->close();
}

TEST(PackagedVaultImportDatabaseCheck, ProbesTheStagedDatabaseWithEachPlainKeyInTurn) {
  QTemporaryDir dir;
  const QString encrypted = dir.filePath("kestravin.db");
  const QString plain = dir.filePath("plain.db");
  test::awaitWorker(makeDatabase(encrypted, QByteArray("right")));
  test::awaitWorker(makeDatabase(plain, std::nullopt));

  // The first key fails and the second opens the file, so one wrong key must not end the probe.
  EXPECT_EQ(test::awaitWorker(PackagedVaultImport::verifyDatabase(encrypted, {"wrong", "right"}, false)),
            StagedDatabaseCheck::opened);
  // The same failure is tolerable when a wrapped key exists, since the right key may be inside it;
  // without one, the next check must throw.
  EXPECT_EQ(test::awaitWorker(PackagedVaultImport::verifyDatabase(encrypted, {"wrong"}, true)),
            StagedDatabaseCheck::needsUnlock);
  EXPECT_THROW(test::awaitWorker(PackagedVaultImport::verifyDatabase(encrypted, {"wrong"}, false)),
               std::exception);
  EXPECT_THROW(test::awaitWorker(PackagedVaultImport::verifyDatabase(encrypted, {}, false)),
               std::runtime_error);
  // An empty key list is no error in itself: a database that opens without a key passes.
  EXPECT_EQ(test::awaitWorker(PackagedVaultImport::verifyDatabase(plain, {}, false)),
            StagedDatabaseCheck::opened);
}

}  // namespace
}  // namespace kv
