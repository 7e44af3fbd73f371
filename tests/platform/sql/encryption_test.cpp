#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/sql/database.h"
#include "platform/sql/encryption.h"
#include "tests/platform/sql/sql_test_support.h"

namespace kv::sql::test {
namespace {

std::shared_ptr<const SecureBytes> secureKey(const QByteArray& passphrase = kPassphrase) {
  return std::make_shared<const SecureBytes>(passphrase);
}

class SqlEncryptionTest : public SqlTest {
 protected:
  // A database written without a key, as an earlier build left it.
  void writePlaintext(const QString& file) {
    OpenOptions plain;
    plain.version = 4;
    plain.onCreate = [](Executor& e, int) {
      e.execute(QStringLiteral("CREATE TABLE VaultItems (id TEXT PRIMARY KEY, encrypted_payload BLOB)"));
      e.execute(QStringLiteral("CREATE TABLE VaultMeta (k INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)"));
      e.execute(QStringLiteral("CREATE INDEX meta_v ON VaultMeta (v)"));
      for (int i = 0; i < 300; ++i) {
        e.insert(QStringLiteral("VaultItems"), {{QStringLiteral("id"), QStringLiteral("item-%1").arg(i)},
                                                {QStringLiteral("encrypted_payload"), QByteArray(700, char('a' + i % 26))}});
      }
      e.insert(QStringLiteral("VaultMeta"), {{QStringLiteral("v"), "plaintext-marker"}});
    };
    auto db = open(file, plain);
    waitTask(db->close());
  }
};

TEST_F(SqlEncryptionTest, PlaintextDatabaseIsEncryptedInPlaceAndKeepsItsRows) {
  writePlaintext(path());
  ASSERT_TRUE(isPlaintextDatabase(path()));
  ASSERT_TRUE(fileBytes(path()).contains("plaintext-marker"));

  waitTask(encryptPlaintextDatabase(path(), secureKey()));

  const QByteArray bytes = fileBytes(path());
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(bytes.contains("plaintext-marker"));
  EXPECT_FALSE(isPlaintextDatabase(path()));
  const QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QStringLiteral("vault.db")});

  OpenOptions options = keyed();
  options.version = 4;
  bool created = false;
  options.onCreate = [&created](Executor&, int) { created = true; };
  auto db = open(path(), options);
  EXPECT_FALSE(created);
  const Rows items = waitTask(db->query(QStringLiteral("VaultItems"), {.orderBy = QStringLiteral("id")}));
  ASSERT_EQ(items.size(), 300u);
  EXPECT_EQ(items[0].value(u"encrypted_payload").toBlob(), QByteArray(700, 'a'));
  const Rows meta = waitTask(db->rawQuery(QStringLiteral("SELECT v FROM VaultMeta WHERE v = ?"), {"plaintext-marker"}));
  EXPECT_EQ(meta.size(), 1u);
  // The schema came along: the autoincrement counter and the index.
  waitTask(db->insert(QStringLiteral("VaultMeta"), {{QStringLiteral("v"), "next"}}));
  EXPECT_EQ(waitTask(db->rawQuery(QStringLiteral("SELECT max(k) FROM VaultMeta"))).at(0).at(0).toInteger(), 2);
  EXPECT_EQ(waitTask(db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'meta_v'"))).size(), 1u);
  EXPECT_TRUE(waitTask(quickCheck(*db)));
  waitTask(db->close());

  EXPECT_EQ(failureCode(openDatabase(path(), OpenOptions{})), kResultNotADatabase);
  EXPECT_EQ(failureCode(openDatabase(path(), keyed("another passphrase"))), kResultNotADatabase);
}

// The renamed-over original lives on in its blocks until they are reused: a second name for the same file shows
// what is left of it there.
TEST_F(SqlEncryptionTest, TheOldFileIsZeroedAfterTheKeyedCopyTookItsName) {
  writePlaintext(path());
  const QString other = dir_.filePath(QStringLiteral("old-name"));
  ASSERT_EQ(::link(QFile::encodeName(path()).constData(), QFile::encodeName(other).constData()), 0);
  const qint64 size = QFileInfo(other).size();
  ASSERT_TRUE(fileBytes(other).contains("plaintext-marker"));

  waitTask(encryptPlaintextDatabase(path(), secureKey()));

  EXPECT_FALSE(isPlaintextDatabase(path()));
  const QByteArray old = fileBytes(other);
  EXPECT_EQ(old.size(), size);
  EXPECT_EQ(old, QByteArray(size, '\0'));
}

TEST_F(SqlEncryptionTest, RefusesWhatItCannotEncryptAndLeavesTheFileAlone) {
  struct Case {
    const char* name;
    bool plaintext;
    QByteArray passphrase;
    int code;
  };
  const std::vector<Case> cases = {
      {"already encrypted", false, kPassphrase, kResultError},
      {"empty key", true, QByteArray(), kResultMisuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + QStringLiteral(".db"));
    if (c.plaintext) {
      writePlaintext(file);
    } else {
      waitTask(open(file)->close());
    }
    const QByteArray before = fileBytes(file);
    EXPECT_EQ(failureCode(encryptPlaintextDatabase(file, secureKey(c.passphrase))), c.code);
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".encrypting")));
  }
}

TEST_F(SqlEncryptionTest, HeaderTestNeedsTheWholeSixteenBytes) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool plaintext;
  };
  const std::vector<Case> cases = {
      {"header", QByteArray("SQLite format 3\0rest", 20), true},
      {"fifteen bytes", QByteArray("SQLite format 3"), false},
      {"no terminating zero", QByteArray("SQLite format 3 rest"), false},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(path(QStringLiteral("header.db")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(isPlaintextDatabase(file.fileName()), c.plaintext);
  }
  EXPECT_FALSE(isPlaintextDatabase(path(QStringLiteral("absent.db"))));
}

}  // namespace
}  // namespace kv::sql::test

namespace kv::sql::test {
namespace {

// Vault files are the owner's alone, whatever the process's file-creation mask lets through.
class SqlFileModeTest : public SqlEncryptionTest {
 protected:
  void SetUp() override {
    SqlEncryptionTest::SetUp();
    previousMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(previousMask_); }
  static int modeOf(const QString& file) {
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
  }

 private:
  mode_t previousMask_ = 022;
};

TEST_F(SqlFileModeTest, NewDatabaseAndItsKeyedCopyAreOwnerOnly) {
  {
    auto db = open(path(), keyed());
    waitTask(db->rawQuery(QStringLiteral("CREATE TABLE t (x INTEGER)")));
    waitTask(db->close());
  }
  EXPECT_EQ(modeOf(path()), 0600);

  const QString plain = path(QStringLiteral("plain.db"));
  writePlaintext(plain);
  ASSERT_TRUE(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  waitTask(encryptPlaintextDatabase(plain, secureKey()));
  ASSERT_FALSE(isPlaintextDatabase(plain));
  EXPECT_EQ(modeOf(plain), 0600);
}

TEST_F(SqlFileModeTest, AnExistingFileKeepsItsMode) {
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup));
  {
    auto db = open(path(), keyed());
    waitTask(db->rawQuery(QStringLiteral("CREATE TABLE t (x INTEGER)")));
    waitTask(db->close());
  }
  EXPECT_EQ(modeOf(path()), 0640);
}

}  // namespace
}  // namespace kv::sql::test
