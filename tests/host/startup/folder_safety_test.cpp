/*
 * Sets owners, modes and ACLs on a temporary application folder and checks which of them count as
 * open to other accounts. CheckPathExposure judges a single path, FirstExposedPath gives the first
 * exposed one in the order of ExaminedPaths, and CheckAppFolderSafety turns a finding into a log
 * line and a warning. The fixture gives each test a new folder, but the record of a shown warning
 * is kept in the host settings.
 */
#include "host/platform/folder_safety.h"
#include "host/platform/host_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kv::host {
namespace {

constexpr uid_t kStranger = 54321;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// ASSERT_TRUE needs a function that returns void, and a failure here ends only this helper, not
// the test that called it.
void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// An access ACL in its stored form: entries of (tag, permissions, id).
QByteArray aclBlob(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  QByteArray out;
  // Low byte first: 54321 is 0xd431, so as a 32-bit id it is stored as 31 d4 00 00.
  auto put16 = [&](std::uint32_t v) { out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  // The header takes 4 bytes and each entry 2 + 2 + 4, so a list of five entries has 4 + 5 * 8 =
  // 44 bytes.
  put32(2);
  for (const auto& e : entries) {
    put16(e[0]);
    put16(e[1]);
    put32(e[2]);
  }
  return out;
}

class FolderSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = QDir(dir.path()).filePath(QStringLiteral("app"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mode that mkpath leaves depends on the umask; a fixed 0755 gives each test the same
    // start.
    ASSERT_EQ(chmod(native(folder).constData(), 0755), 0);
    program = QDir(folder).filePath(QStringLiteral("kestravin"));
    touch(program);
  }
  QTemporaryDir dir;
  QString folder;
  QString program;
};

struct ModeCase {
  const char* name;
  mode_t mode;
  bool strangerOwner;
  bool strangerGroup;
  bool parent;
  PathExposure expected;
};

TEST_F(FolderSafety, OwnerAndPermissionBits) {
  if (getuid() != 0) GTEST_SKIP() << "needs to hand files to another account";
  // The sticky bit helps only a parent: there it keeps others from renaming or deleting entries
  // they do not own, but in the application folder itself they could still add files. Group write
  // counts as exposure only when the group is not the account's own.
  const ModeCase cases[] = {
      {"own 0755", 0755, false, false, false, PathExposure::Protected},
      {"read and execute for all", 0555, false, false, false, PathExposure::Protected},
      {"writable by all", 0757, false, false, false, PathExposure::Exposed},
      {"writable by a shared group", 0775, false, true, false, PathExposure::Exposed},
      {"writable by the own group", 0775, false, false, false, PathExposure::Protected},
      {"owned by another account", 0755, true, false, false, PathExposure::Exposed},
      {"sticky and writable by all", 01777, false, false, false, PathExposure::Exposed},
      {"sticky parent writable by all", 01777, false, false, true, PathExposure::Protected},
      {"plain parent writable by all", 0777, false, false, true, PathExposure::Exposed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Owner, group and mode are all set again in each round, so nothing carries over from the row
    // before.
    ASSERT_EQ(chown(native(folder).constData(), c.strangerOwner ? kStranger : getuid(),
                    c.strangerGroup ? kStranger : getgid()),
              0);
    ASSERT_EQ(chmod(native(folder).constData(), c.mode), 0);
    EXPECT_EQ(CheckPathExposure(folder, c.parent), c.expected);
  }
  EXPECT_EQ(CheckPathExposure(QDir(folder).filePath(QStringLiteral("absent"))), PathExposure::Missing);
}

TEST_F(FolderSafety, PosixAccessControlLists) {
  const auto setAcl = [&](const char* name, const QByteArray& blob) {
    return setxattr(native(folder).constData(), name, blob.constData(), blob.size(), 0) == 0;
  };
  // user::rwx, user:stranger:rwx, group::r-x, mask, other::r-x
  const auto withMask = [](std::uint32_t mask, std::uint32_t strangerPerm) {
    return aclBlob({{0x01, 7, 0xffffffff}, {0x02, strangerPerm, kStranger}, {0x04, 5, 0xffffffff},
                    {0x10, mask, 0xffffffff}, {0x20, 5, 0xffffffff}});
  };
  // The first call doubles as a probe for ACL support, and the list it sets is the one checked
  // next.
  if (!setAcl("system.posix_acl_access", withMask(7, 7))) {
    GTEST_SKIP() << "no POSIX ACLs on this file system (errno " << errno << ")";
  }
  EXPECT_EQ(CheckPathExposure(folder), PathExposure::Exposed);
  // The mask takes the write right away.
  ASSERT_TRUE(setAcl("system.posix_acl_access", withMask(5, 7)));
  // The mask limits a named entry: 7 & 5 = 5, which lacks the write bit 2.
  EXPECT_EQ(CheckPathExposure(folder), PathExposure::Protected);
  // Read and execute only.
  ASSERT_TRUE(setAcl("system.posix_acl_access", withMask(7, 5)));
  EXPECT_EQ(CheckPathExposure(folder), PathExposure::Protected);
  // A named group that may write.
  ASSERT_TRUE(setAcl("system.posix_acl_access",
                     aclBlob({{0x01, 7, 0xffffffff}, {0x04, 5, 0xffffffff}, {0x08, 7, kStranger},
                              {0x10, 7, 0xffffffff}, {0x20, 5, 0xffffffff}})));
  EXPECT_EQ(CheckPathExposure(folder), PathExposure::Exposed);

  // A default ACL only applies to what is created later, not to the folder itself.
  ASSERT_EQ(removexattr(native(folder).constData(), "system.posix_acl_access"), 0);
  // An access ACL with mask 7 also shows up as rwx in the group bits of the mode, and these can
  // outlast its removal. Going back to 0755 leaves the default ACL as the only thing under test.
  ASSERT_EQ(chmod(native(folder).constData(), 0755), 0);
  ASSERT_TRUE(setAcl("system.posix_acl_default", withMask(7, 7)));
  EXPECT_EQ(CheckPathExposure(folder), PathExposure::Protected);
}

TEST_F(FolderSafety, ExaminedPathsAndFirstExposed) {
  const QStringList paths = ExaminedPaths(program);
  ASSERT_GE(paths.size(), 5);
  EXPECT_EQ(paths[0], folder);
  EXPECT_EQ(paths[1], program);
  // The library is listed before it exists, as SetUp creates only the program.
  EXPECT_EQ(paths[2], QDir(folder).filePath(QStringLiteral("libkestravin_app.so")));
  EXPECT_EQ(paths.back(), QStringLiteral("/"));
  // A bare name without a folder gives nothing to examine.
  EXPECT_TRUE(ExaminedPaths(QStringLiteral("kestravin")).isEmpty());

  const QString lib = QDir(folder).filePath(QStringLiteral("libkestravin_app.so"));
  touch(lib);
  ASSERT_EQ(chmod(native(lib).constData(), 0666), 0);
  ASSERT_EQ(chmod(native(program).constData(), 0777), 0);
  // Both files are writable by all at this point, and the program is reported because it comes
  // earlier in the list.
  EXPECT_EQ(FirstExposedPath(program), program);
  ASSERT_EQ(chmod(native(program).constData(), 0755), 0);
  EXPECT_EQ(FirstExposedPath(program), lib);
  ASSERT_EQ(chmod(native(lib).constData(), 0644), 0);
  // The test's own temporary folders above are private or sticky.
  EXPECT_EQ(FirstExposedPath(program), QString());
}

TEST_F(FolderSafety, WarnsOncePerFolder) {
  ASSERT_EQ(chmod(native(folder).constData(), 0777), 0);
  testing::internal::CaptureStderr();
  CheckAppFolderSafety(program);
  const std::string firstRun = testing::internal::GetCapturedStderr();
  EXPECT_NE(firstRun.find("start: the application folder can be changed by other accounts"), std::string::npos);
  EXPECT_NE(firstRun.find("Move Kestravin to a safer folder"), std::string::npos);
  EXPECT_EQ(ReadHostSetting(QStringLiteral("Runner"), QStringLiteral("AppFolderWarningShownFor")).toString(),
            folder);
  EXPECT_TRUE(WasFolderWarningShown(folder));

  testing::internal::CaptureStderr();
  CheckAppFolderSafety(program);
  const std::string secondRun = testing::internal::GetCapturedStderr();
  // The second run still logs the finding; only the longer advice is left out, because the folder
  // is now remembered.
  EXPECT_NE(secondRun.find("can be changed by other accounts"), std::string::npos);
  EXPECT_EQ(secondRun.find("Move Kestravin to a safer folder"), std::string::npos);

  // A safe folder logs nothing.
  ASSERT_EQ(chmod(native(folder).constData(), 0755), 0);
  testing::internal::CaptureStderr();
  CheckAppFolderSafety(program);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FolderSafetyText, FolderIsJoinedNotFormatted) {
  // The %s in the folder name would be taken as a placeholder if the path became part of a
  // printf-style format, so it has to come out unchanged.
  const QString text = UnsafeFolderWarningText(QStringLiteral("/opt/100%s"), false);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Kestravin was opened from this folder:\n/opt/100%s\n\nOther accounts")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("This message is shown once.")));
}

}  // namespace
}  // namespace kv::host
