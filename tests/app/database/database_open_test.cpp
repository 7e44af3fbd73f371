// Opening the vault database: encryption on disk, keying, the plaintext move, close after a lock.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

#include "tests/app/database/database_test_support.h"

namespace kv::test {
namespace {

using DatabaseOpenTest = DatabaseTest;

TEST_F(DatabaseOpenTest, FileOnDiskIsEncryptedAndReopensWithItsRows) {
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}, {"password", "hunter2"}});
  await(service->closeDatabase());

  QFile file(dbFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(bytes.contains("Alpha"));
  EXPECT_FALSE(WindowsDatabaseService::isPlaintextDatabase(dbFile()));

  const QList<VaultItem> items = await(service->getAllVaultItems());
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].title, QStringLiteral("Alpha"));
}

TEST_F(DatabaseOpenTest, ReopensWithTheKeyWorkedOutHereOrElseWithTheEnginesOwnDerivation) {
  // A count other than the engine's works out a key that does not open the file: the engine's own derivation
  // of the passphrase then opens it, and nothing of the file is lost or set aside.
  const struct {
    const char* name;
    std::optional<uint32_t> iterations;
    int rawKeyOpens;
  } cases[] = {{"the engine's count", std::nullopt, 1}, {"another count", 1000, 0}};
  insert(QStringLiteral("a"), Json{{"title", "Alpha"}});
  const QString fallback =
      QStringLiteral("WindowsDatabaseService: the derived key did not open the database, the engine derives it");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    await(service->closeDatabase());
    const QStringList files = QDir(dataFolder()).entryList(QDir::Files);
    const qsizetype fallbacks = logLines().count(fallback);
    const int rawKeyOpens = service->rawKeyOpens();
    service->setRawKeyIterationsForTesting(c.iterations);
    // Without the page key an earlier open kept, so this one derives.
    await(CryptoService::discardDbPageKey());
    const QList<VaultItem> items = await(service->getAllVaultItems());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].title, QStringLiteral("Alpha"));
    EXPECT_EQ(service->rawKeyOpens() - rawKeyOpens, c.rawKeyOpens);
    EXPECT_EQ(logLines().count(fallback) - fallbacks, 1 - c.rawKeyOpens);
    EXPECT_EQ(QDir(dataFolder()).entryList(QDir::Files), files);
  }
}

TEST_F(DatabaseOpenTest, WrongPassphraseIsRefusedWithNotADatabase) {
  insert(QStringLiteral("a"));
  await(service->closeDatabase());

  sql::OpenOptions options;
  const QByteArray wrong = QByteArrayLiteral("not the passphrase");
  options.onConfigure = [wrong](sql::Executor& e) { e.key(byteView(wrong)); };
  const std::exception_ptr error = failureOf(sql::openDatabase(dbFile(), options));
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const sql::DatabaseException& e) {
    EXPECT_EQ(e.code(), 26);
  }
  EXPECT_TRUE(DatabaseService::isNotADatabaseError(error));
}

TEST_F(DatabaseOpenTest, PlaintextDatabaseIsEncryptedAndKeepsItsRows) {
  QDir().mkpath(dataFolder());
  const QString cipher = seal(Json{{"title", "Old"}, {"updated_at", 5}});
  {
    sql::OpenOptions plain;
    plain.singleInstance = false;
    auto db = await(sql::openDatabase(dbFile(), plain));
    await(db->execute(QStringLiteral("CREATE TABLE VaultItems(id TEXT PRIMARY KEY, encrypted_payload TEXT NOT NULL)")));
    await(db->insert(QStringLiteral("VaultItems"),
                     {{QStringLiteral("id"), QStringLiteral("old")}, {QStringLiteral("encrypted_payload"), cipher}}));
    await(db->close());
  }
  ASSERT_TRUE(WindowsDatabaseService::isPlaintextDatabase(dbFile()));

  const QList<VaultItem> items = await(service->getAllVaultItems());
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].title, QStringLiteral("Old"));
  EXPECT_FALSE(WindowsDatabaseService::isPlaintextDatabase(dbFile()));
  // No plaintext copy is left beside it.
  for (const QString& name : QDir(dataFolder()).entryList(QDir::Files)) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(name.startsWith(QStringLiteral("kestravin.db")));
    EXPECT_FALSE(WindowsDatabaseService::isPlaintextDatabase(QDir(dataFolder()).filePath(name)));
  }
  EXPECT_TRUE(logLines().contains(QStringLiteral("WindowsDatabaseService: database encrypted")));
}

// A plaintext copy of an earlier build goes only when the vault holds every one of its items.
TEST_F(DatabaseOpenTest, PlaintextCopiesAreDestroyedOnlyWhenTheVaultHoldsAllTheirItems) {
  insert(QStringLiteral("a"));
  insert(QStringLiteral("b"));
  const QString legacy = dir.filePath(QStringLiteral("legacy"));
  QDir().mkpath(legacy);
  const QStringList candidates = WindowsDatabaseService::plaintextLeftoverCandidates(dbFile(), legacy);
  ASSERT_EQ(candidates, (QStringList{dbFile() + QStringLiteral(".unencrypted-backup"),
                                     QDir(legacy).filePath(QStringLiteral("kestravin.db")),
                                     QDir(legacy).filePath(QStringLiteral("kestravin.db.unencrypted-backup"))}));
  auto plaintextCopy = [](const QString& path, const QStringList& ids) {
    sql::OpenOptions plain;
    plain.singleInstance = false;
    auto db = await(sql::openDatabase(path, plain));
    await(db->execute(QStringLiteral("CREATE TABLE VaultItems(id TEXT PRIMARY KEY, encrypted_payload TEXT)")));
    for (const QString& id : ids) {
      await(db->insert(QStringLiteral("VaultItems"), {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), id}}));
    }
    await(db->close());
  };
  plaintextCopy(candidates[0], {QStringLiteral("a"), QStringLiteral("b")});
  QFile side(candidates[0] + QStringLiteral("-shm"));
  ASSERT_TRUE(side.open(QIODevice::WriteOnly));
  side.write("left over");
  side.close();
  plaintextCopy(candidates[1], {QStringLiteral("a"), QStringLiteral("extra")});

  auto db = await(service->database());
  const QStringList removed = await(WindowsDatabaseService::removeMigratedPlaintextLeftovers(db, candidates));
  EXPECT_EQ(removed, QStringList{candidates[0]});
  EXPECT_FALSE(QFile::exists(candidates[0]));
  EXPECT_FALSE(QFile::exists(candidates[0] + QStringLiteral("-shm")));
  EXPECT_TRUE(QFile::exists(candidates[1]));
  EXPECT_TRUE(logLines().contains(QStringLiteral(
      "WindowsDatabaseService: keeping an old unencrypted database copy (it has items the vault does not)")));
}

TEST_F(DatabaseOpenTest, OverwriteWithZerosCoversTheWholeFile) {
  QDir().mkpath(dataFolder());
  const QString path = QDir(dataFolder()).filePath(QStringLiteral("copy"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(65'537, 'x'));
  file.close();
  await(WindowsDatabaseService::overwriteWithZeros(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(65'537, '\0'));
}

TEST_F(DatabaseOpenTest, PlaintextHeaderNeedsFifteenBytes) {
  QDir().mkpath(dataFolder());
  const QString path = QDir(dataFolder()).filePath(QStringLiteral("probe"));
  struct Case {
    QByteArray bytes;
    bool plaintext;
  };
  for (const Case& c : {Case{QByteArray("SQLite format 3"), true}, Case{QByteArray("SQLite format"), false},
                        Case{QByteArray("SQLite format 4xxxx"), false}}) {
    SCOPED_TRACE(c.bytes.toStdString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(WindowsDatabaseService::isPlaintextDatabase(path), c.plaintext);
  }
}

TEST_F(DatabaseOpenTest, ConcurrentCallersShareOneOpen) {
  auto first = service->database();
  auto second = service->database();
  auto a = await(std::move(first));
  auto b = await(std::move(second));
  EXPECT_EQ(a.get(), b.get());
}

// A close while the open still runs (the warm-up after an unlock, then a quit) waits for it and closes what it
// made: nothing is left open and no engine work outlives the close.
TEST_F(DatabaseOpenTest, CloseWaitsForTheKeyRotationCheckThatTheOpenStarted) {
  // A caller whose open runs on while the close comes: the open's check of a key rotation has begun on the new
  // connection by the time the close gets its turn, and must be over before the connection and the service go.
  auto opened = std::make_shared<std::optional<bool>>();
  [](DatabaseService* s, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    try {
      co_await s->database();
      *out = true;
    } catch (...) {
      *out = false;
    }
  }(service.get(), opened);
  await(service->closeDatabase());
  service.reset();
  QTest::qWait(100);
  EXPECT_EQ(*opened, std::optional<bool>(true));
}

TEST_F(DatabaseOpenTest, CloseDuringTheOpenClosesWhatTheOpenMade) {
  auto opening = service->database();
  await(service->closeDatabase());
  EXPECT_FALSE(service->isOpen());
  EXPECT_EQ(CryptoService::openDbPassphrase(), std::nullopt);
  // A caller that awaited the open first may hold its connection, but never one still open.
  try {
    EXPECT_FALSE(await(std::move(opening))->isOpen());
  } catch (const VaultLockedDuringOpenException&) {
  }

  // The next access opens from the start.
  auto db = await(service->database());
  EXPECT_TRUE(db->isOpen());
}

TEST_F(DatabaseOpenTest, ClosesTwoSecondsAfterLockUnlessUnlockedAgain) {
  await(service->database());
  CryptoService::lock();
  clock->advance(1000);
  CryptoService::_setDek(keyOf(1));
  clock->advance(1500);
  EXPECT_TRUE(service->isOpen());

  CryptoService::lock();
  clock->advance(1999);
  EXPECT_TRUE(service->isOpen());
  clock->advance(1);
  EXPECT_FALSE(service->isOpen());
  EXPECT_EQ(CryptoService::openDbPassphrase(), std::nullopt);
  EXPECT_EQ(service->lockCount(), 2);
}

TEST_F(DatabaseOpenTest, VersionOneRowsMoveIntoTheEncryptedPayload) {
  QDir().mkpath(dataFolder());
  const QString cipher = seal(Json{{"password", "pw"}});
  // The passphrase the service will make: take it from the key service first, then build a keyed version-1 file.
  const QString passphrase = await(CryptoService::getDbPasswordCandidates()).first();
  {
    sql::OpenOptions options;
    options.singleInstance = false;
    const QByteArray key = passphrase.toUtf8();
    options.onConfigure = [key](sql::Executor& e) { e.key(byteView(key)); };
    auto db = await(sql::openDatabase(dbFile(), options));
    await(db->execute(QStringLiteral("CREATE TABLE VaultItems(id TEXT PRIMARY KEY, encrypted_payload TEXT, title TEXT, "
                                     "category_type TEXT, color INTEGER, created_at INTEGER, updated_at INTEGER, "
                                     "deleted INTEGER)")));
    await(db->execute(QStringLiteral("INSERT INTO VaultItems VALUES('v1', ?, 'Legacy', NULL, 7, 11, 12, 1)"),
                      {cipher}));
    await(db->execute(QStringLiteral("PRAGMA user_version = 1")));
    await(db->close());
  }
  const Json payload = storedPayload(QStringLiteral("v1"));
  EXPECT_EQ(payload["password"], "pw");
  EXPECT_EQ(payload["title"], "Legacy");
  EXPECT_EQ(payload["category_type"], "credential");
  EXPECT_EQ(payload["color"], 7);
  EXPECT_EQ(payload["updated_at"], 12);
  EXPECT_EQ(payload["deleted"], 1);
  auto db = await(service->database());
  EXPECT_TRUE(await(db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'VaultItems_legacy'")))
                  .empty());
}

// Locks the vault right after the platform open, as a lock arriving while the open runs would.
class LockingOpenService : public WindowsDatabaseService {
 public:
  QCoro::Task<Connection> initDB() override {
    Connection connection = co_await WindowsDatabaseService::initDB();
    opened = connection;
    if (lockAfterOpen) CryptoService::lock();
    co_return connection;
  }
  Connection opened;
  bool lockAfterOpen = true;
};

TEST_F(DatabaseOpenTest, LockDuringTheOpenClosesTheNewConnection) {
  auto* locking = new LockingOpenService();
  service.reset(locking);
  service->setDataFolderForTesting([this] { return dataFolder(); });

  EXPECT_THROW(await(service->database()), VaultLockedDuringOpenException);
  ASSERT_TRUE(locking->opened);
  EXPECT_FALSE(locking->opened->isOpen());
  EXPECT_FALSE(service->isOpen());
  EXPECT_EQ(CryptoService::openDbPassphrase(), std::nullopt);

  // The next access after an unlock opens from the start.
  locking->lockAfterOpen = false;
  CryptoService::_setDek(keyOf(1));
  auto db = await(service->database());
  EXPECT_TRUE(db->isOpen());
  EXPECT_TRUE(service->isOpen());
}

TEST_F(DatabaseOpenTest, WithoutADataKeyNoPassphraseIsMadeAndNoFileWritten) {
  CryptoService::lock();
  const std::exception_ptr error = failureOf(service->database());
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), KeyServiceException);
  EXPECT_FALSE(service->isOpen());
  EXPECT_FALSE(QFileInfo::exists(dbFile()));
  EXPECT_EQ(CryptoService::openDbPassphrase(), std::nullopt);
}

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A database that no stored passphrase opens: set aside as an orphan while the stored key is not bound to this
// vault (a new empty database takes its place), kept in place once it is.
TEST_F(DatabaseOpenTest, AFileNoStoredKeyOpensIsSetAsideOnlyWhileTheKeyIsNotBound) {
  QDir().mkpath(dataFolder());
  {
    sql::OpenOptions options;
    options.singleInstance = false;
    const QByteArray other = QByteArrayLiteral("a passphrase of another vault");
    options.onConfigure = [other](sql::Executor& e) { e.key(byteView(other)); };
    auto db = await(sql::openDatabase(dbFile(), options));
    await(db->execute(QStringLiteral("CREATE TABLE Other(x TEXT)")));
    await(db->close());
  }
  const QByteArray foreign = contentsOf(dbFile());
  ASSERT_FALSE(foreign.isEmpty());

  insert(QStringLiteral("a"));
  const QDir folder(dataFolder());
  const QStringList aside = folder.entryList({QStringLiteral("kestravin.db.orphan-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^kestravin\\.db\\.orphan-\\d+$")).match(aside[0]).hasMatch());
  EXPECT_EQ(contentsOf(folder.filePath(aside[0])), foreign);
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("a")});
  ASSERT_TRUE(await(CryptoService::isDbKeyBoundToCurrentVault()));

  // Now the stored key belongs to this vault: a file it does not open stays where it is.
  await(service->closeDatabase());
  ASSERT_TRUE(QFile::remove(dbFile()));
  ASSERT_TRUE(QFile::copy(folder.filePath(aside[0]), dbFile()));
  const std::exception_ptr error = failureOf(service->database());
  ASSERT_TRUE(error);
  EXPECT_TRUE(DatabaseService::isNotADatabaseError(error));
  EXPECT_FALSE(service->isOpen());
  EXPECT_EQ(contentsOf(dbFile()), foreign);
  EXPECT_EQ(folder.entryList({QStringLiteral("kestravin.db.orphan-*")}, QDir::Files).size(), 1);
  EXPECT_TRUE(logLines().contains(QStringLiteral("DatabaseService: database key bound for this vault, file kept")));
}

}  // namespace
}  // namespace kv::test
