#include "app/services/app_data_location.h"

#include "platform/storage/preferences_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kv {
namespace {

class AppDataLocationTest : public ::testing::Test {
 protected:
  void TearDown() override { AppDataLocation::overrideForTesting(std::nullopt); }
};

TEST_F(AppDataLocationTest, FamilyNamesFollowTheRule) {
  const QString tail = QStringLiteral("_0123456789abc");
  const std::pair<QString, bool> cases[] = {
      {QStringLiteral("Kes") + tail, true},
      {QString(50, u'a') + tail, true},
      {QStringLiteral("Kestravin.App-1") + tail, true},
      {QStringLiteral("Ke") + tail, false},
      {QString(51, u'a') + tail, false},
      {QStringLiteral("Kestravin_0123456789ab"), false},
      {QStringLiteral("Kestravin_0123456789aBc"), false},
      {QStringLiteral("Kestravin 1") + tail, false},
      {QStringLiteral("Kestravin") + tail + QStringLiteral("\n"), false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(WindowsPackageContext::isValidFamilyName(name), valid) << name.toStdString();
  }
}

TEST_F(AppDataLocationTest, AnUnpackagedProcessKeepsItsDataInThePrivateApplicationDataFolder) {
  EXPECT_FALSE(AppDataLocation::isPackaged());
  EXPECT_FALSE(AppDataLocation::installPackagedRedirects());
  const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Kestravin/Kestravin");
  QDir(expected).removeRecursively();
  EXPECT_EQ(AppDataLocation::supportDirectory(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(AppDataLocation::unpackagedDataPathForImport(), expected);
  // The preferences file lives in the same folder as the key file and the database.
  EXPECT_EQ(PreferencesStore::defaultFolder(), expected);
}

TEST_F(AppDataLocationTest, APackagedProcessUsesAndCreatesThePackageFolder) {
  QTemporaryDir local, roaming;
  const QString family = QStringLiteral("Kestravin_0123456789abc");
  AppDataLocation::overrideForTesting(
      AppDataLocation::TestEnvironment{{true, family}, local.path(), roaming.path()});
  const QString packaged =
      local.path() + QStringLiteral("/Packages/") + family + QStringLiteral("/LocalState/Kestravin");
  EXPECT_TRUE(AppDataLocation::isPackaged());
  EXPECT_EQ(AppDataLocation::packagedDataPath(), packaged);
  EXPECT_TRUE(AppDataLocation::installPackagedRedirects());
  EXPECT_EQ(AppDataLocation::supportDirectory(), packaged);
  EXPECT_TRUE(QFileInfo(packaged).isDir());
  EXPECT_EQ(AppDataLocation::unpackagedDataPathForImport(),
            roaming.path() + QStringLiteral("/Kestravin/Kestravin"));

  AppDataLocation::overrideForTesting(
      AppDataLocation::TestEnvironment{{true, std::nullopt}, local.path(), roaming.path()});
  EXPECT_THROW(AppDataLocation::installPackagedRedirects(), PackagedDataFolderUnavailableException);
  EXPECT_THROW(AppDataLocation::supportDirectory(), PackagedDataFolderUnavailableException);
}

}  // namespace
}  // namespace kv
