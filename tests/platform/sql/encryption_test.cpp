/*
 * Converts real plaintext SQLite files with encryptPlaintextDatabase and checks both the keyed
 * result and what becomes of the old bytes. The conversion tests write a file and close it before
 * they read its raw bytes, and they compare bytes as well as rows, since a query can't show
 * whether plaintext stayed on disk. Other tests cover the header check, the raw key derived from a
 * passphrase and the file's own salt, and the permission bits. The last fixture changes the
 * process's file-creation mask, so it must put the old one back after each test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/sql/database.h"
#include "platform/sql/encryption.h"
#include "tests/platform/sql/sql_test_support.h"

namespace kv::sql::test {
namespace {

// An empty passphrase still gives a non-null pointer, to a SecureBytes built from no bytes; the
// "empty key" case relies on that.
std::shared_ptr<const SecureBytes> secureKey(const QByteArray& passphrase = kPassphrase) {
  return std::make_shared<const SecureBytes>(passphrase);
}

class SqlEncryptionTest : public SqlTest {
 protected:
  // A database written without a key, as an earlier build left it.
  void writePlaintext(const QString& file) {
    OpenOptions plain;
    // Tests that reopen the converted file ask for this same version, so that onCreate has no
    // reason to run again.
    plain.version = 4;
    plain.onCreate = [](Executor& e, int) {
      e.execute(QStringLiteral("CREATE TABLE VaultItems (id TEXT PRIMARY KEY, encrypted_payload BLOB)"));
      e.execute(QStringLiteral("CREATE TABLE VaultMeta (k INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)"));
      e.execute(QStringLiteral("CREATE INDEX meta_v ON VaultMeta (v)"));
      // 300 payloads of 700 bytes come to 210,000 bytes, so the conversion has to carry many pages
      // and not just the first. Row 0 is filled with 'a', row 26 with 'a' again.
      for (int i = 0; i < 300; ++i) {
        e.insert(QStringLiteral("VaultItems"), {{QStringLiteral("id"), QStringLiteral("item-%1").arg(i)},
                                                {QStringLiteral("encrypted_payload"), QByteArray(700, char('a' + i % 26))}});
      }
      // Takes k = 1, and its text is easy to find in the raw file for as long as that is
      // unencrypted.
      e.insert(QStringLiteral("VaultMeta"), {{QStringLiteral("v"), "plaintext-marker"}});
    };
    auto db = open(file, plain);
    waitTask(db->close());
  }
};

TEST_F(SqlEncryptionTest, PlaintextDatabaseIsEncryptedInPlaceAndKeepsItsRows) {
  writePlaintext(path());
  // Both checks must hold before the conversion, or their opposites further down would prove
  // nothing.
  ASSERT_TRUE(isPlaintextDatabase(path()));
  ASSERT_TRUE(fileBytes(path()).contains("plaintext-marker"));

  waitTask(encryptPlaintextDatabase(path(), secureKey()));

  const QByteArray bytes = fileBytes(path());
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(bytes.contains("plaintext-marker"));
  EXPECT_FALSE(isPlaintextDatabase(path()));
  // Hidden files are listed too, so a leftover journal or working copy fails the test whatever its
  // name.
  const QStringList left = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QStringLiteral("vault.db")});

  OpenOptions options = keyed();
  options.version = 4;
  // Records whether onCreate runs. It must not: the converted file already has its schema and
  // version 4.
  bool created = false;
  options.onCreate = [&created](Executor&, int) { created = true; };
  auto db = open(path(), options);
  EXPECT_FALSE(created);
  const Rows items = waitTask(db->query(QStringLiteral("VaultItems"), {.orderBy = QStringLiteral("id")}));
  ASSERT_EQ(items.size(), 300u);
  // Ids sort as text and "item-0" comes first, so this is the row written with i = 0, filled with
  // 'a'.
  EXPECT_EQ(items[0].value(u"encrypted_payload").toBlob(), QByteArray(700, 'a'));
  const Rows meta = waitTask(db->rawQuery(QStringLiteral("SELECT v FROM VaultMeta WHERE v = ?"), {"plaintext-marker"}));
  EXPECT_EQ(meta.size(), 1u);
  // The schema came along: the autoincrement counter and the index.
  waitTask(db->insert(QStringLiteral("VaultMeta"), {{QStringLiteral("v"), "next"}}));
  // The marker row took k = 1, so the row just inserted gets 2.
  EXPECT_EQ(waitTask(db->rawQuery(QStringLiteral("SELECT max(k) FROM VaultMeta"))).at(0).at(0).toInteger(), 2);
  EXPECT_EQ(waitTask(db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'meta_v'"))).size(), 1u);
  EXPECT_TRUE(waitTask(quickCheck(*db)));
  waitTask(db->close());

  // With no key and with a wrong key the result is the same code, because the header itself is
  // encrypted and SQLite can't recognise the file.
  EXPECT_EQ(failureCode(openDatabase(path(), OpenOptions{})), kResultNotADatabase);
  EXPECT_EQ(failureCode(openDatabase(path(), keyed("another passphrase"))), kResultNotADatabase);
}

// The renamed-over original lives on in its blocks until they are reused: a second name for the same file shows
// what is left of it there.
TEST_F(SqlEncryptionTest, TheOldFileIsZeroedAfterTheKeyedCopyTookItsName) {
  writePlaintext(path());
  const QString other = dir_.filePath(QStringLiteral("old-name"));
  // The hard link has to exist before the conversion. Afterwards path() names the keyed file,
  // while this name still leads to the old one, which could not be reached otherwise.
  ASSERT_EQ(::link(QFile::encodeName(path()).constData(), QFile::encodeName(other).constData()), 0);
  const qint64 size = QFileInfo(other).size();
  ASSERT_TRUE(fileBytes(other).contains("plaintext-marker"));

  waitTask(encryptPlaintextDatabase(path(), secureKey()));

  EXPECT_FALSE(isPlaintextDatabase(path()));
  const QByteArray old = fileBytes(other);
  // The unchanged size shows that the old file was overwritten and not truncated; truncating would
  // release its blocks with their contents still in them.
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
    // Each case gets a file of its own, for example "already_encrypted.db", so no case sees what
    // another left behind.
    const QString file = path(QString::fromLatin1(c.name).replace(' ', '_') + QStringLiteral(".db"));
    if (c.plaintext) {
      writePlaintext(file);
    } else {
      waitTask(open(file)->close());
    }
    const QByteArray before = fileBytes(file);
    // A refusal must change nothing: the bytes are the same as before, and no file with the
    // .encrypting suffix stays beside the original.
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
  // The first case passes its length, 15 characters + the zero + 4 = 20, because a QByteArray made
  // from the bare literal would end at the embedded zero. The third has a space as its sixteenth
  // byte, so it differs from a real header only there.
  const std::vector<Case> cases = {
      {"header", QByteArray("SQLite format 3\0rest", 20), true},
      {"fifteen bytes", QByteArray("SQLite format 3"), false},
      {"no terminating zero", QByteArray("SQLite format 3 rest"), false},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(path(QStringLiteral("header.db")));
    // The cases share one file name; Truncate keeps a longer earlier case from showing through
    // behind a shorter one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(isPlaintextDatabase(file.fileName()), c.plaintext);
  }
  // A file that doesn't exist counts as not plaintext; it is no error.
  EXPECT_FALSE(isPlaintextDatabase(path(QStringLiteral("absent.db"))));
}

// Reads back the one row of a file keyed with `options`; the result code when it cannot.
int readMarker(const QString& file, OpenOptions options, QString* marker) {
  try {
    auto db = open(file, std::move(options));
    const Rows rows = waitTask(db->rawQuery(QStringLiteral("SELECT v FROM t")));
    // `marker` keeps its earlier value when there is no row or the read fails, so the returned
    // code has to be checked as well.
    if (!rows.empty()) *marker = rows.front().at(0).toText().value_or(QString());
    waitTask(db->close());
  } catch (const DatabaseException& e) {
    // Whichever of opening and querying fails first ends here, so the caller needn't know at which
    // step a key is refused.
    return e.code();
  }
  return 0;
}

TEST_F(SqlEncryptionTest, TheRawKeyWorkedOutHereOpensWhatThePassphraseOpens) {
  const std::optional<uint32_t> iterations = engineKdfIterations();
  ASSERT_TRUE(iterations);
  const QString file = path();
  OpenOptions create = keyed();
  create.version = 1;
  create.onCreate = [](Executor& e, int) {
    e.execute(QStringLiteral("CREATE TABLE t (v TEXT)"));
    e.insert(QStringLiteral("t"), {{QStringLiteral("v"), QStringLiteral("marker")}});
  };
  waitTask(open(file, create)->close());

  const auto keyedWith = [](std::shared_ptr<const SecureBytes> key) {
    OpenOptions options;
    // The lambda holds its own reference to the key, so the bytes are still there when the options
    // are used, after keyedWith has returned.
    options.onConfigure = [key](Executor& e) { e.key(key->span()); };
    return options;
  };
  // The salt is stored in the file, so the file has to be created and closed before a key can be
  // derived for it. The failure message shows the first 16 bytes, where the salt lies.
  const std::optional<SecureBytes> raw = rawKeyFor(file, byteView(kPassphrase), *iterations);
  ASSERT_TRUE(raw) << QFileInfo(file).size() << " " << fileBytes(file).left(16).toHex().toStdString();
  QString marker;
  EXPECT_EQ(readMarker(file, keyedWith(std::make_shared<const SecureBytes>(raw->span())), &marker), 0);
  EXPECT_EQ(marker, QStringLiteral("marker"));

  // A key worked out with another count, or from another passphrase, is refused as a wrong key is.
  const std::optional<SecureBytes> otherCount = rawKeyFor(file, byteView(kPassphrase), *iterations + 1);
  const std::optional<SecureBytes> otherPassphrase = rawKeyFor(file, byteView("another"), *iterations);
  ASSERT_TRUE(otherCount && otherPassphrase);
  // 26 is SQLITE_NOTADB. `marker` still holds the text of the good read, so only the code tells
  // here.
  EXPECT_EQ(readMarker(file, keyedWith(std::make_shared<const SecureBytes>(otherCount->span())), &marker), 26);
  EXPECT_EQ(readMarker(file, keyedWith(std::make_shared<const SecureBytes>(otherPassphrase->span())), &marker), 26);
}

TEST_F(SqlEncryptionTest, NoRawKeyForAFileWithoutASaltOfItsOwn) {
  const struct {
    const char* name;
    // nullopt leaves the file missing, while an empty array creates one of zero bytes. The 15-byte
    // case is one byte short of a salt.
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"missing", std::nullopt},
      {"empty", QByteArray()},
      {"shorter than the salt", QByteArray(15, 'x')},
      {"unencrypted", QByteArray("SQLite format 3\0rest of the page", 33)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".db"));
    if (c.bytes) {
      QFile out(file);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(*c.bytes);
    }
    EXPECT_FALSE(rawKeyFor(file, byteView(kPassphrase), 64).has_value());
  }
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
    // A mask of 022 lets group and others read new files, so a mode of 0600 can't come from the
    // mask. It applies to the whole process, which is why the old value is kept for TearDown.
    previousMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(previousMask_); }
  static int modeOf(const QString& file) {
    struct stat st {};
    // -1 equals no real mode, so a missing file fails the comparison. The mask below drops the
    // file type bits: 0100600 becomes 0600.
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
  // Narrows the original first, so the check at the end shows that the keyed file taking its name
  // is no more open than the file it replaced.
  ASSERT_TRUE(QFile::setPermissions(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  waitTask(encryptPlaintextDatabase(plain, secureKey()));
  ASSERT_FALSE(isPlaintextDatabase(plain));
  EXPECT_EQ(modeOf(plain), 0600);
}

TEST_F(SqlFileModeTest, AnExistingFileKeepsItsMode) {
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // 0400 + 0200 + 0040 gives 0640, which differs both from the 0600 of a new database and from the
  // 0644 that the mask would leave. SQLite takes the empty file as a new database, so opening it
  // still works.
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
