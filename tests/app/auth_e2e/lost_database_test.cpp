// A vault database deleted or emptied behind the program's back, with the key file still in place: the unlock
// ends in the vault's load error, never in an empty vault, and no new database takes the old file's name. This
// holds from the set-up on, whatever happened to the vault's keys since; a new vault still makes its own file.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include <QAbstractButton>
#include <QTemporaryDir>

#include "app/services/database_service.h"
#include "platform/sql/database.h"
#include "app/services/sync/sync_service.h"
#include "tests/app/services/key_service_fixture.h"
#include "tests/app/sync/fake_cloud_store.h"

namespace kv {
namespace {

using test::await;

constexpr char kNewPassword[] = "Harbor-Violet-Compass-73!";

class LostDatabaseTest : public test::AppRunTest {
 protected:
  static QString databasePath() {
    return QDir(AppDataLocation::supportDirectory()).filePath(DatabaseService::kDatabaseFileName);
  }

  // A new vault and its first item, in one sitting; the recovery key kept.
  void vaultWithAnItem() {
    createVault([this] {
      recoveryKey = find<QLabel>("recoveryKeyText")->text();
      return true;
    });
    ASSERT_FALSE(HasFatalFailure());
    VaultItem item;
    item.id = QStringLiteral("first-item");
    item.encryptedPayload = await(CryptoService::encrypt(QStringLiteral("{\"title\":\"First item\"}")));
    await(WindowsDatabaseService::_instance().insertVaultItem(item));
    ASSERT_GT(QFileInfo(databasePath()).size(), 0);
  }

  // The next start and unlock: this open keeps the database's page key.
  void restartAndUnlock() {
    quit();
    launch();
    ASSERT_FALSE(HasFatalFailure());
    unlockAgain();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(until([&] { return databaseOpened; }));
    ASSERT_TRUE(until([&] { return await(CryptoService::hasDbPageKey()); }));
  }

  // Locked, then the master password reset with the recovery key, before the open database closes.
  void recoveryReset() {
    ASSERT_TRUE(VaultLockNow::run());
    ASSERT_TRUE(untilState(AuthState::locked));
    const RecoveryResetResult result =
        await(auth->resetMasterPasswordWithRecoveryKey(recoveryKey, QString::fromLatin1(kNewPassword), {}));
    ASSERT_EQ(result, RecoveryResetResult::reset);
    ASSERT_TRUE(untilState(AuthState::unlocked));
    password = QString::fromLatin1(kNewPassword);
  }

  // Another device renewed the vault key under the same master password; the sync engine follows the renewal
  // it finds in the cloud's file, re-encrypting the rows on the open database.
  void keyRenewal() {
    const std::optional<VaultKeyIdentity> from = await(CryptoService::currentVaultIdentity());
    ASSERT_TRUE(from.has_value());
    const SecureBytes current = CryptoService::_requireDek().clone();
    const SecureBytes next = test::keyOf(77);
    const VaultKeyIdentity to{from->vaultId, from->dekGeneration + 1, CryptoService::dekIdFor(next)};
    const test::VaultWraps wraps = test::VaultWraps::make(password, next, 30);
    Json outer = Json{{"version", 2}};
    for (const auto& [key, value] : wraps.values()) outer[toUtf8(key)] = toUtf8(value);
    outer["key_wraps_mac"] = toUtf8(CryptoService::_wrapsMac(next, to, wraps.values()));
    Json inner = to.toEnvelopeFields();
    for (const auto& [key, value] : inner.items()) outer[key] = value;
    outer["dek_proofs"] =
        Json::array({CryptoService::_dekProofEntry(current, from->dekGeneration, next, to.dekGeneration, to.vaultId)});
    inner["version"] = 1;
    inner["items"] = Json::array();
    outer["data"] = toUtf8(test::sealIndependently(next, byteView(dumpJson(inner))));
    auto cloud = std::make_shared<test::FakeCloudStore>();
    cloud->content = SyncService::kPrefix + QString::fromUtf8(dumpJson(outer));
    await(scope->read(syncServiceProvider).adoptVaultKeyRotation(cloud, *cloud->content, password));
    ASSERT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), to.dekId);
    ASSERT_EQ(await(WindowsDatabaseService::_instance().getAllVaultItems()).size(), 1);
  }

  void passwordChange() {
    await(CryptoService::changeMasterPassword(QString::fromLatin1(kNewPassword)));
    password = QString::fromLatin1(kNewPassword);
  }

  void unlockWith(const QString& secret) {
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(secret);
    ASSERT_TRUE(untilState(AuthState::unlocked));
  }

  bool loadErrorShown() {
    return until([&] {
      QWidget* error = shown(QStringLiteral("desk_load_error"));
      if (!error) return false;
      for (QLabel* label : error->findChildren<QLabel*>()) {
        if (label->text() == en().uiVaultLoadError()) return true;
      }
      return false;
    });
  }

  // The next start with the file gone or emptied: the load error, Try Again meets the same, and the file stays
  // as it was left.
  void nextStartShowsTheLoadError(bool emptied) {
    SCOPED_TRACE(emptied ? "emptied" : "deleted");
    quit();
    const QString path = databasePath();
    if (emptied) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else {
      ASSERT_TRUE(!QFileInfo::exists(path) || QFile::remove(path));
    }
    launch();
    ASSERT_FALSE(HasFatalFailure());
    slot->resize(1280, 800);
    unlockWith(password);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(loadErrorShown());
    EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
    // Nothing could be loaded, so no new item can be shown or saved: New item is off, and Ctrl N opens nothing.
    auto* newItem = qobject_cast<QAbstractButton*>(shown(QStringLiteral("desk_new_item")));
    ASSERT_NE(newItem, nullptr);
    EXPECT_FALSE(newItem->isEnabled());
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : slot.get(), Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_EQ(shown(QStringLiteral("desk_new_picker")), nullptr);
    EXPECT_TRUE(loadErrorShown());
    // Try Again meets the same lost file.
    tap(shown(QStringLiteral("desk_load_retry")));
    ASSERT_TRUE(loadErrorShown());
    EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
    const QFileInfo after(path);
    EXPECT_EQ(after.exists(), emptied);
    EXPECT_EQ(after.size(), 0);
  }

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static QString keyFilePath() {
    return QDir(AppDataLocation::supportDirectory()).filePath(QString::fromLatin1(GuardedSecureStorage::kKeyFileName));
  }
  // Written in place, as a shell's redirection does: the same file, cut and filled again.
  static void overwrite(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // The bytes of a vault database encrypted under a key of another vault, one row in it.
  static QByteArray anotherVaultsDatabase() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.db"));
    sql::OpenOptions options;
    options.version = DatabaseService::kSchemaVersion;
    options.onConfigure = [](sql::Executor& e) {
      DatabaseService::configureConnection(e, SecureBytes(QByteArrayLiteral("another vault's passphrase")));
    };
    options.onCreate = [](sql::Executor& e, int) { DatabaseService::createTables(e); };
    options.singleInstance = false;
    std::shared_ptr<sql::Database> db = await(sql::openDatabase(path, std::move(options)));
    await(db->execute(QStringLiteral("INSERT INTO VaultItems(id, encrypted_payload) VALUES('theirs', 'x')")));
    await(db->close());
    return bytesOf(path);
  }

  QString recoveryKey;
  QString password = QString::fromLatin1(test::kPassword);
};

TEST_F(LostDatabaseTest, ALostDatabaseEndsInTheLoadErrorAtEveryStageOfTheVault) {
  struct Case {
    const char* name;
    std::function<void()> stage;
  };
  // A stage after a restart starts from a vault whose database was opened again and so keeps its page key: only
  // the stage's change of the keys could make the lost file read as an empty vault.
  const auto afterARestart = [this](std::function<void()> then) {
    return [this, then] {
      restartAndUnlock();
      if (!HasFatalFailure()) then();
    };
  };
  const Case cases[] = {
      {"right after the set-up and a first item", [] {}},
      {"after a restart", [this] { restartAndUnlock(); }},
      {"after a recovery reset", afterARestart([this] { recoveryReset(); })},
      {"after a key renewal", afterARestart([this] { keyRenewal(); })},
      {"after a master-password change", afterARestart([this] { passwordChange(); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    password = QString::fromLatin1(test::kPassword);
    vaultWithAnItem();
    ASSERT_FALSE(HasFatalFailure());
    c.stage();
    ASSERT_FALSE(HasFatalFailure());
    nextStartShowsTheLoadError(false);
    ASSERT_FALSE(HasFatalFailure());
    nextStartShowsTheLoadError(true);
    ASSERT_FALSE(HasFatalFailure());
    // The next round starts on a fresh folder.
    quit();
    QDir(AppDataLocation::supportDirectory()).removeRecursively();
  }
}

// A database file the engine would take as empty (none, or one byte, which it counts as none) is a lost file
// like a missing one; a damaged file and another vault's database meet the load error already. Whether the file
// changed between runs or under the running program (then locked until the database closed, and unlocked), the
// unlock shows the load error and leaves the file and the key file byte for byte as they were.
TEST_F(LostDatabaseTest, AFileTheEngineTakesAsEmptyIsALostFileAndIsKeptAsItIs) {
  const QByteArray otherVault = anotherVaultsDatabase();
  ASSERT_GT(otherVault.size(), 1024);
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"no byte", QByteArray()},
      {"one byte", QByteArrayLiteral("x")},
      {"100 bytes", QByteArray(100, 'x')},
      {"another vault's database", otherVault},
  };
  // One vault whose database was opened again after a restart; every case starts from its files.
  vaultWithAnItem();
  ASSERT_FALSE(HasFatalFailure());
  restartAndUnlock();
  ASSERT_FALSE(HasFatalFailure());
  quit();
  const QStringList kept{databasePath(), keyFilePath(), keyFilePath() + QStringLiteral(".bak")};
  QHash<QString, QByteArray> start;
  for (const QString& file : kept) {
    if (QFileInfo::exists(file)) start.insert(file, bytesOf(file));
  }
  for (const bool whileRunning : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (whileRunning ? ", while running" : ", between runs"));
      for (auto it = start.cbegin(); it != start.cend(); ++it) overwrite(it.key(), it.value());
      ASSERT_FALSE(HasFatalFailure());
      QByteArray keyFile;
      if (whileRunning) {
        launch();
        ASSERT_FALSE(HasFatalFailure());
        unlockAgain();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(until([&] { return databaseOpened; }));
        keyFile = bytesOf(keyFilePath());
        overwrite(databasePath(), c.bytes);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(VaultLockNow::run());
        ASSERT_TRUE(untilState(AuthState::locked));
        // Locked for longer than the database stays open after a lock. The test process's key service forgets
        // the database's lock listeners between runs, so the close the timer makes is made here.
        await(WindowsDatabaseService::_instance().closeDatabase());
      } else {
        keyFile = bytesOf(keyFilePath());
        overwrite(databasePath(), c.bytes);
        ASSERT_FALSE(HasFatalFailure());
        launch();
        ASSERT_FALSE(HasFatalFailure());
      }
      ASSERT_FALSE(keyFile.isEmpty());
      slot->resize(1280, 800);
      unlockWith(password);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(loadErrorShown());
      EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
      // Try Again meets the same file.
      if (QWidget* retry = shown(QStringLiteral("desk_load_retry"))) {
        tap(retry);
        EXPECT_TRUE(loadErrorShown());
      }
      quit();
      EXPECT_TRUE(bytesOf(databasePath()) == c.bytes) << "the database file is as it was left";
      EXPECT_TRUE(bytesOf(keyFilePath()) == keyFile) << "the key file is unchanged";
    }
  }
  QDir(AppDataLocation::supportDirectory()).removeRecursively();
}

// A vault whose set-up was left unfinished, its database lost meanwhile: the next set-up archives it and the new
// vault makes its own database.
TEST_F(LostDatabaseTest, ASetUpOverAnArchivedVaultMakesItsOwnDatabase) {
  vaultWithAnItem();
  ASSERT_FALSE(HasFatalFailure());
  restartAndUnlock();
  ASSERT_FALSE(HasFatalFailure());
  await(CryptoService::markSetupIncomplete());
  quit();
  ASSERT_TRUE(QFile::remove(databasePath()));

  createVault();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(await(CryptoService::hasVaultArchives()));
  EXPECT_GT(QFileInfo(databasePath()).size(), 0);
  EXPECT_TRUE(await(WindowsDatabaseService::_instance().getAllVaultItems()).isEmpty());
  // The new vault's database is guarded from its set-up on.
  password = QString::fromLatin1(test::kPassword);
  nextStartShowsTheLoadError(false);
}

}  // namespace
}  // namespace kv
