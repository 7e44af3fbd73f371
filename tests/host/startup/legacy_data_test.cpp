/*
 * Tests the one-time copy of the legacy data folder into the current one, and the tree copy on its
 * own, with real files below temporary folders.
 */
#include "host/platform/legacy_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kv::host {
namespace {

// A failed open ends only this helper, not the calling test; the later content checks then fail.
void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// A missing file reads as empty, just like an empty one.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LegacyDataTest, CopiedOnceOnlyWhileTheCurrentFolderIsMissing) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString legacy = LegacyDataFolder(home.path());
  const QString current = CurrentDataFolder(home.path());
  EXPECT_FALSE(MigrateLegacyDataFolder(home.path()));  // nothing to copy
  EXPECT_FALSE(QFileInfo::exists(current));

  write(legacy + "/vault.db", "db");
  write(legacy + "/sub/deeper/key", "key");
  write(legacy + "/.hidden", "h");
  // Following this link would lead back to the top of the tree again and again.
  ASSERT_TRUE(QFile::link(legacy, legacy + "/sub/loop"));  // a link back into the tree
  ASSERT_TRUE(MigrateLegacyDataFolder(home.path()));
  EXPECT_EQ(read(current + "/vault.db"), "db");
  EXPECT_EQ(read(current + "/sub/deeper/key"), "key");
  EXPECT_EQ(read(current + "/.hidden"), "h");
  // exists() follows links, and the target is still there, so false shows that the link was not
  // copied.
  EXPECT_FALSE(QFileInfo::exists(current + "/sub/loop"));
  EXPECT_EQ(QFileInfo(current).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  // The legacy folder is left as it was.
  EXPECT_EQ(read(legacy + "/vault.db"), "db");

  // Once the current folder exists nothing is repeated or merged.
  write(legacy + "/new", "n");
  EXPECT_FALSE(MigrateLegacyDataFolder(home.path()));
  EXPECT_FALSE(QFileInfo::exists(current + "/new"));
}

TEST(LegacyDataTest, TreeCopyNeverOverwrites) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  write(dir.path() + "/from/a", "new");
  write(dir.path() + "/from/b", "b");
  write(dir.path() + "/to/a", "old");
  // Unlike the migration, the tree copy accepts an existing target: it keeps "a" and adds the
  // missing "b".
  CopyDirectoryTree(dir.path() + "/from", dir.path() + "/to");
  EXPECT_EQ(read(dir.path() + "/to/a"), "old");
  EXPECT_EQ(read(dir.path() + "/to/b"), "b");
}

}  // namespace
}  // namespace kv::host
