/*
 * Exercises a preferences store kept in a JSON file, checking both what the getters return and the
 * exact bytes, modes and folder entries on disk. The fixture gives the tests a temporary folder
 * and a clock that stands still, and lets them plant or read the file behind the store's back. A
 * typical test opens a store, changes something, then compares the file or opens a second store to
 * prove that the change reached the disk. Damaged, unreadable and unwritable files have tests of
 * their own, in which the old content must survive.
 */
#include "platform/storage/preferences_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

// gtest builds a new fixture for each test, so tests share neither folder nor clock.
class PreferencesStoreTest : public ::testing::Test {
 protected:
  // The data folder does not exist yet: the first write creates it.
  QString folder() const { return _tmp.filePath(QStringLiteral("data")); }
  QString file() const { return QDir(folder()).filePath(QStringLiteral("preferences.json")); }

  // The clock lambda reads _now through this fixture, so a store must not outlive the test that
  // opened it.
  std::unique_ptr<PreferencesStore> open() {
    return std::make_unique<PreferencesStore>(folder(), [this] { return _now; });
  }

  // Truncates in place, so an existing file keeps its inode and mode. The ASSERT macros need a
  // void function, and when one fails it leaves only this helper, not the calling test.
  void writeRaw(const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // The marker keeps a file that cannot be opened apart from an empty one, which is itself one of
  // the damaged cases.
  QByteArray readRaw(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  // Hidden and system entries are listed too, so a leftover temporary file shows up even under a
  // dot name.
  QStringList folderEntries() const {
    return QDir(folder()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
  }

  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  static mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
  }

  QTemporaryDir _tmp;
  // Milliseconds since the epoch; the same digits return in the ".damaged-" file names expected
  // below.
  qint64 _now = 1700000000123;
};

TEST_F(PreferencesStoreTest, EveryTypeSurvivesReopen) {
  // Covers a non-ASCII letter, a null string in the middle and a character that takes two UTF-16
  // units.
  const QStringList list{QStringLiteral("ä"), QString(), QStringLiteral("\U0001F511")};
  {
    // The first store is destroyed at the end of this block, so the values read later can only
    // come from the file.
    auto store = open();
    store->setBool(QStringLiteral("flag"), true);
    // Both limits lie beyond 2^53, where a double no longer holds each integer:
    // 9223372036854775807 would come back as 9223372036854775808.
    store->setInt(QStringLiteral("min"), std::numeric_limits<qint64>::min());
    store->setInt(QStringLiteral("max"), std::numeric_limits<qint64>::max());
    // Compared for exact equality after reopening, so the text form must carry enough digits to
    // give back the same double.
    store->setDouble(QStringLiteral("tenth"), 0.1);
    store->setDouble(QStringLiteral("whole"), 2.0);
    store->setString(QStringLiteral("text"), QStringLiteral("Türkçe \"q\""));
    store->setString(QStringLiteral("blank"), QString());
    store->setStringList(QStringLiteral("list"), list);
    store->setStringList(QStringLiteral("none"), {});
  }
  const auto store = open();
  EXPECT_EQ(store->getBool(QStringLiteral("flag")), true);
  EXPECT_EQ(store->getInt(QStringLiteral("min")), std::numeric_limits<qint64>::min());
  EXPECT_EQ(store->getInt(QStringLiteral("max")), std::numeric_limits<qint64>::max());
  EXPECT_EQ(store->getDouble(QStringLiteral("tenth")), 0.1);
  EXPECT_EQ(store->getDouble(QStringLiteral("whole")), 2.0);
  // A double stays a double on disk, even when it is whole.
  EXPECT_FALSE(store->getInt(QStringLiteral("whole")).has_value());
  EXPECT_EQ(store->getString(QStringLiteral("text")), QStringLiteral("Türkçe \"q\""));
  EXPECT_EQ(store->getString(QStringLiteral("blank")), QString());
  EXPECT_EQ(store->getStringList(QStringLiteral("list")), list);
  EXPECT_EQ(store->getStringList(QStringLiteral("none")), QStringList());
  EXPECT_FALSE(store->containsKey(QStringLiteral("missing")));
  EXPECT_FALSE(store->getString(QStringLiteral("missing")).has_value());
}

TEST_F(PreferencesStoreTest, WrongTypeReadsAsAbsent) {
  // Planted by hand, because the mixed array, the null and the object have no setter used here
  // that would write them.
  writeRaw(R"({"b":true,"i":7,"d":1.5,"s":"x","l":["a"],"mixed":["a",2],"n":null,"o":{}})");
  const auto store = open();
  struct Case {
    const char* key;
    bool isBool, isInt, isDouble, isString, isList;
  };
  // The whole number 7 reads as an int and as a double, while 1.5 reads only as a double. One
  // element that is not a string makes the whole array unreadable as a list.
  const Case cases[] = {
      {"b", true, false, false, false, false},      {"i", false, true, true, false, false},
      {"d", false, false, true, false, false},      {"s", false, false, false, true, false},
      {"l", false, false, false, false, true},      {"mixed", false, false, false, false, false},
      {"n", false, false, false, false, false},     {"o", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    // Presence does not depend on type: even the null and the object count as contained.
    EXPECT_TRUE(store->containsKey(key));
    EXPECT_EQ(store->getBool(key).has_value(), c.isBool);
    EXPECT_EQ(store->getInt(key).has_value(), c.isInt);
    EXPECT_EQ(store->getDouble(key).has_value(), c.isDouble);
    EXPECT_EQ(store->getString(key).has_value(), c.isString);
    EXPECT_EQ(store->getStringList(key).has_value(), c.isList);
  }
}

TEST_F(PreferencesStoreTest, FileIsCompactInInsertionOrderPrivateAndAlone) {
  auto store = open();
  store->setInt(QStringLiteral("zeta"), 1);
  store->setString(QStringLiteral("alpha"), QStringLiteral("ü"));
  store->setBool(QStringLiteral("mid"), false);
  // A key set again keeps its place, so "zeta" stays first with its new value instead of moving
  // behind "mid".
  store->setInt(QStringLiteral("zeta"), 2);
  EXPECT_EQ(readRaw(file()), R"({"zeta":2,"alpha":"ü","mid":false})");
  EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid")}));
  EXPECT_EQ(open()->keys(), store->keys());
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(folder()), 0700u);
  // No temporary file is left behind.
  EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("preferences.json")});
}

TEST_F(PreferencesStoreTest, WriteNarrowsModeOfAnExistingFile) {
  writeRaw(R"({"a":1})");
  // Starts from 0644, so the 0600 seen afterwards must come from the write.
  ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
  // The unnamed store is gone at the end of this statement, so the checks below see what it left
  // on disk.
  open()->setInt(QStringLiteral("b"), 2);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(readRaw(file()), R"({"a":1,"b":2})");
}

TEST_F(PreferencesStoreTest, RemoveAndClearReachTheFile) {
  auto store = open();
  store->setInt(QStringLiteral("a"), 1);
  store->setInt(QStringLiteral("b"), 2);
  store->setInt(QStringLiteral("c"), 3);
  store->remove(QStringLiteral("b"));
  store->remove(QStringLiteral("never"));
  EXPECT_EQ(readRaw(file()), R"({"a":1,"c":3})");
  EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
  store->clear();
  // Clearing leaves an empty object in the file rather than removing the file.
  EXPECT_EQ(readRaw(file()), "{}");
  EXPECT_TRUE(open()->keys().isEmpty());
}

TEST_F(PreferencesStoreTest, ChangedFiresOncePerChangedKey) {
  auto store = open();
  QSignalSpy spy(store.get(), &PreferencesStore::changed);
  // Returns the keys reported since the last call and empties the spy, so each expectation covers
  // only the steps just before it.
  const auto take = [&spy] {
    QStringList keys;
    for (const QList<QVariant>& args : spy) keys.append(args.at(0).toString());
    spy.clear();
    return keys;
  };
  store->setInt(QStringLiteral("a"), 1);
  store->setInt(QStringLiteral("b"), 2);
  EXPECT_EQ(take(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // Neither setting the held value nor removing an unknown key changes anything, so no signal is
  // due.
  store->setInt(QStringLiteral("a"), 1);
  store->remove(QStringLiteral("never"));
  EXPECT_EQ(take(), QStringList());
  // The int 1 and the string "1" are different values, so this counts as a change.
  store->setString(QStringLiteral("a"), QStringLiteral("1"));
  store->remove(QStringLiteral("b"));
  EXPECT_EQ(take(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  store->setInt(QStringLiteral("c"), 3);
  // Discards the signal for "c", leaving only those of clear() to be checked.
  take();
  store->clear();
  EXPECT_EQ(take(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

// Each write replaces the file by a new one (a new inode); a value set again must not wait on the disk.
TEST_F(PreferencesStoreTest, SettingTheHeldValueAgainLeavesTheFileAlone) {
  const auto inode = [this] {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    return st.st_ino;
  };
  auto store = open();
  store->setString(QStringLiteral("when"), QStringLiteral("2026-12-28T01:00:00.000Z"));
  store->setInt(QStringLiteral("count"), 3);
  const ino_t written = inode();
  store->setString(QStringLiteral("when"), QStringLiteral("2026-12-28T01:00:00.000Z"));
  store->setInt(QStringLiteral("count"), 3);
  EXPECT_EQ(inode(), written);
  // Another type of the same number is another value in the file.
  store->setDouble(QStringLiteral("count"), 3.0);
  EXPECT_NE(inode(), written);
  EXPECT_EQ(readRaw(file()), R"({"when":"2026-12-28T01:00:00.000Z","count":3.0})");
  EXPECT_EQ(open()->getDouble(QStringLiteral("count")), 3.0);
}

TEST_F(PreferencesStoreTest, ReloadSeesExternalChanges) {
  auto store = open();
  store->setInt(QStringLiteral("kept"), 1);
  store->setInt(QStringLiteral("edited"), 2);
  store->setInt(QStringLiteral("dropped"), 3);
  writeRaw(R"({"kept":1,"edited":"two","added":[]})");
  // Attached after the three sets, so it records the signals of reload() alone.
  QSignalSpy spy(store.get(), &PreferencesStore::changed);
  store->reload();
  EXPECT_EQ(store->getString(QStringLiteral("edited")), QStringLiteral("two"));
  EXPECT_FALSE(store->containsKey(QStringLiteral("dropped")));
  EXPECT_EQ(store->getStringList(QStringLiteral("added")), QStringList());
  QStringList keys;
  for (const QList<QVariant>& args : spy) keys.append(args.at(0).toString());
  // Sorted so that the test does not depend on the order in which reload() reports keys. "kept"
  // has the same value in both versions and is not reported.
  keys.sort();
  EXPECT_EQ(keys, (QStringList{QStringLiteral("added"), QStringLiteral("dropped"), QStringLiteral("edited")}));

  // A missing file reads as an empty store; the values held before do not linger.
  QFile::remove(file());
  store->reload();
  EXPECT_TRUE(store->keys().isEmpty());
}

TEST_F(PreferencesStoreTest, DamagedFileIsSetAsideAndNeverOverwritten) {
  // Broken syntax, an empty file, valid JSON whose root is no object, a cut-off object and a byte
  // that is not UTF-8. The last case is a valid object that is only too long: kMaxFileBytes - 2
  // spaces, two braces and a trailing space make kMaxFileBytes + 1.
  const QByteArray cases[] = {
      "not json", "", "[1,2]", "\"text\"", "null", R"({"a":)", "{\"a\":\"\xff\"}",
      QByteArray(PreferencesStore::kMaxFileBytes - 2, ' ').prepend('{').append('}').append(' '),
  };
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.left(20).toStdString());
    // The clock stands still, so a copy left by the previous case would already hold the expected
    // name.
    QDir(folder()).removeRecursively();
    writeRaw(bytes);
    auto store = open();
    EXPECT_TRUE(store->keys().isEmpty());
    const QString aside = file() + QStringLiteral(".damaged-1700000000123");
    // Opening has only moved the file away; a new preferences.json appears with the first write.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("preferences.json.damaged-1700000000123")});
    EXPECT_EQ(readRaw(aside), bytes);
    store->setBool(QStringLiteral("fresh"), true);
    EXPECT_EQ(readRaw(file()), R"({"fresh":true})");
    EXPECT_EQ(readRaw(aside), bytes);
  }
}

TEST_F(PreferencesStoreTest, SecondDamageInTheSameMillisecondKeepsTheFirstCopy) {
  writeRaw("first");
  auto store = open();
  // _now has not moved, so both copies want the same name and the second one gets the suffix "-1".
  writeRaw("second");
  store->reload();
  EXPECT_EQ(readRaw(file() + QStringLiteral(".damaged-1700000000123")), "first");
  EXPECT_EQ(readRaw(file() + QStringLiteral(".damaged-1700000000123-1")), "second");
  EXPECT_FALSE(QFile::exists(file()));
}

// The folder cannot take the temporary file, or the disk refuses the bytes: either way the old file and the values
// stay, and no temporary file is left.
TEST_F(PreferencesStoreTest, FailedWriteKeepsTheOldFile) {
  struct Case {
    const char* name;
    bool needsUnprivileged;
    std::function<void()> breakIt, mendIt;
  };
  // The limit applies to the whole process, so the original is kept for mendIt to put back.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails with an
  // error the store can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const Case cases[] = {
      {"read-only folder", true,
       [this] { QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner); },
       [this] {
         QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
       }},
      // Holds for root as well: the file size limit makes the write itself fail.
      {"write refused", false,
       [saved] {
         rlimit small = saved;
         // Only the soft limit drops, to 64 bytes. The hard limit stays, so an unprivileged
         // process can raise the soft one again.
         small.rlim_cur = 64;
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       [saved] { ::setrlimit(RLIMIT_FSIZE, &saved); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder permissions do not hold root back, so that case would not fail as expected.
    if (c.needsUnprivileged && ::geteuid() == 0) continue;
    QDir(folder()).removeRecursively();
    auto store = open();
    // Long enough that every write below passes the size limit.
    store->setString(QStringLiteral("pad"), QString(100, u'p'));
    store->setString(QStringLiteral("kept"), QStringLiteral("old"));
    const QByteArray before = readRaw(file());
    QSignalSpy spy(store.get(), &PreferencesStore::changed);
    c.breakIt();
    EXPECT_THROW(store->setString(QStringLiteral("kept"), QString(200, u'n')), PreferencesStoreException);
    // Removing a key rewrites the file too, and the 100 characters of "pad" alone keep it above 64
    // bytes.
    EXPECT_THROW(store->remove(QStringLiteral("kept")), PreferencesStoreException);
    // Comes before the checks and the next case, whose removeRecursively needs a writable folder.
    c.mendIt();
    EXPECT_EQ(readRaw(file()), before);
    EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("old"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("preferences.json")});
  }
  std::signal(SIGXFSZ, oldHandler);
}

TEST_F(PreferencesStoreTest, UnreadableFileBlocksWritesUntilItCanBeRead) {
  // A folder in the file's place cannot be opened, whatever the privileges.
  QDir().mkpath(file());
  auto store = open();
  EXPECT_TRUE(store->keys().isEmpty());
  // The store has not seen what is there, so a write now could lose it; it throws instead.
  EXPECT_THROW(store->setInt(QStringLiteral("a"), 1), PreferencesStoreException);
  EXPECT_TRUE(QFileInfo(file()).isDir());

  QDir(file()).removeRecursively();
  writeRaw(R"({"old":true})");
  // No reload() is called: the write itself reads the file first, which is why "old" is kept
  // beside "a".
  store->setInt(QStringLiteral("a"), 1);
  EXPECT_EQ(readRaw(file()), R"({"old":true,"a":1})");
}

TEST_F(PreferencesStoreTest, DamagedFileThatCannotBeMovedIsNotOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only folder";
  writeRaw("garbage");
  // Renaming needs write permission on the folder, not on the file, so the garbage can still be
  // read but not set aside.
  QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  auto store = open();
  EXPECT_TRUE(store->keys().isEmpty());
  EXPECT_THROW(store->setInt(QStringLiteral("a"), 1), PreferencesStoreException);
  QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(readRaw(file()), "garbage");
  // Once the folder allows it, the next write sets the file aside first.
  store->setInt(QStringLiteral("a"), 1);
  EXPECT_EQ(readRaw(file() + QStringLiteral(".damaged-1700000000123")), "garbage");
  EXPECT_EQ(readRaw(file()), R"({"a":1})");
}

TEST_F(PreferencesStoreTest, NonFiniteDoubleIsRefused) {
  auto store = open();
  // JSON has no notation for NaN or infinity.
  EXPECT_THROW(store->setDouble(QStringLiteral("d"), std::numeric_limits<double>::quiet_NaN()),
               std::invalid_argument);
  EXPECT_THROW(store->setDouble(QStringLiteral("d"), -std::numeric_limits<double>::infinity()),
               std::invalid_argument);
  EXPECT_FALSE(store->containsKey(QStringLiteral("d")));
  // The refusal comes before anything is stored, so not even an empty file is created.
  EXPECT_FALSE(QFile::exists(file()));
}

TEST(PreferencesStoreFolder, DefaultIsKestravinInTheDataLocation) {
  // Expects XDG_DATA_HOME to be set for the test run, since the expected path is built from it.
  EXPECT_EQ(PreferencesStore::defaultFolder(),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kestravin/Kestravin"));
}

}  // namespace
}  // namespace kv
