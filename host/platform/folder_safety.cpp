/*
 * Judges whether an account other than root and the current user could change the program's files
 * or the folders above them. CheckPathExposure decides for one path from its owner, mode bits and
 * access ACL, and ExaminedPaths lists the paths to ask about. Two routes use them:
 * CheckAppFolderSafety warns the user only about a path found exposed, while IsStartupLocationSafe
 * also refuses when access cannot be read and examines the program's real location as well. Both
 * rely on the order of the list to tell parent folders from the program's own paths.
 */
#include "host/platform/folder_safety.h"

#include "host/core/host_log.h"
#include "host/core/start_guards.h"
#include "host/platform/host_settings.h"
#include "platform/embedding/embedding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kv::host {
namespace {

// The stored form of a POSIX access ACL: a version word, then (tag, permissions, id) entries, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
// A bit of an entry's permissions, not a tag, although it has the same value as kAclUser.
constexpr std::uint16_t kAclWrite = 0x02;

// Built byte by byte, so neither the buffer's alignment nor the machine's byte order matters: 02
// 00 reads as 2.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A group only this user belongs to (the user's own private group).
bool IsPrivateGroup(gid_t gid) {
  const passwd* me = getpwuid(getuid());
  const group* g = getgrgid(gid);
  // A failed lookup counts as not private, so the group is then treated as broad.
  if (me == nullptr || g == nullptr || std::strcmp(g->gr_name, me->pw_name) != 0) return false;
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, me->pw_name) != 0) return false;
  }
  return true;
}

// Group 0 gets no exception, unlike user 0 in IsBroadAccount: for an ordinary user, a folder
// writable by the group "root" counts as exposed.
bool broadGroup(gid_t gid) { return !IsPrivateGroup(gid); }

enum class AclRead { None, Read, Failed };

// Asks for the size first, then reads. None means there is no ACL or the file system has none, so
// the mode bits decide; other errors are Failed, including an ACL that grew between the two calls.
// Like stat, getxattr follows links, so both describe the same target.
AclRead readAccessAcl(const QByteArray& path, std::vector<unsigned char>& out) {
  const ssize_t size = getxattr(path.constData(), "system.posix_acl_access", nullptr, 0);
  if (size < 0) return (errno == ENODATA || errno == ENOTSUP) ? AclRead::None : AclRead::Failed;
  out.resize(static_cast<std::size_t>(size));
  const ssize_t got = getxattr(path.constData(), "system.posix_acl_access", out.data(), out.size());
  if (got < 0) return AclRead::Failed;
  out.resize(static_cast<std::size_t>(got));
  return AclRead::Read;
}

}  // namespace

bool IsBroadAccount(uid_t uid) { return uid != 0 && uid != getuid(); }

PathExposure CheckPathExposure(const QString& path, bool parentFolder) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (stat(native.constData(), &st) != 0) {
    // Missing is kept apart from Unknown so that an absent library does not make examinedPathsSafe
    // fail.
    return (errno == ENOENT || errno == ENOTDIR) ? PathExposure::Missing : PathExposure::Unknown;
  }
  // An owner can change the mode at will and may rename entries even in a sticky folder, so a
  // foreign owner decides before any permission is looked at.
  if (IsBroadAccount(st.st_uid)) return PathExposure::Exposed;
  // Others may add entries to a sticky folder but neither rename nor replace ours.
  const bool stickyParent = parentFolder && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;

  std::vector<unsigned char> acl;
  const AclRead read = readAccessAcl(native, acl);
  if (read == AclRead::Failed) return PathExposure::Unknown;
  // The mode bits are used only without an ACL: with one, the mode's group bits show the mask
  // rather than the owning group's rights.
  if (read == AclRead::None) {
    if ((st.st_mode & S_IWOTH) != 0 && !stickyParent) return PathExposure::Exposed;
    if ((st.st_mode & S_IWGRP) != 0 && broadGroup(st.st_gid) && !stickyParent) return PathExposure::Exposed;
    return PathExposure::Protected;
  }
  // A 4-byte version is followed by entries of 8 bytes, so five entries make 44 bytes. Any other
  // shape is Unknown rather than guessed at.
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || le32(acl.data()) != kAclVersion) return PathExposure::Unknown;
  // All three permission bits, so an ACL without a mask entry limits nothing. The mask needs its
  // own pass because it is stored after the user and group entries it limits. For example, a user
  // entry with 7 under a mask of 5 gives 7 & 5 & 2 = 0, no write access.
  std::uint16_t mask = 0x07;
  for (std::size_t i = 4; i < acl.size(); i += 8) {
    if (le16(&acl[i]) == kAclMask) mask = le16(&acl[i + 2]);
  }
  if (stickyParent) return PathExposure::Protected;
  for (std::size_t i = 4; i < acl.size(); i += 8) {
    const std::uint16_t tag = le16(&acl[i]);
    const std::uint16_t perm = le16(&acl[i + 2]);
    const std::uint32_t id = le32(&acl[i + 4]);
    switch (tag) {
      case kAclUser:
        if ((perm & mask & kAclWrite) != 0 && IsBroadAccount(static_cast<uid_t>(id))) return PathExposure::Exposed;
        break;
      case kAclGroupObj:
        // This entry stands for the file's owning group, so the id comes from stat and not from
        // the entry.
        if ((perm & mask & kAclWrite) != 0 && broadGroup(st.st_gid)) return PathExposure::Exposed;
        break;
      case kAclGroup:
        if ((perm & mask & kAclWrite) != 0 && broadGroup(static_cast<gid_t>(id))) return PathExposure::Exposed;
        break;
      case kAclOther:
        // The mask does not limit the entry for others, so it is left out here.
        if ((perm & kAclWrite) != 0) return PathExposure::Exposed;
        break;
      // The owner was already judged by its uid above, and the mask grants nothing by itself.
      case kAclUserObj:
      case kAclMask:
      default:
        break;
    }
  }
  return PathExposure::Protected;
}

// The order is a contract: indexes 0 to 3 are the folder, the program and two libraries, and
// parents start at 4, which callers test with i >= 4. "/opt/kv/app" gives /opt/kv, the program,
// both libraries, /opt and /. A path added before the parents must move that limit in both
// callers.
QStringList ExaminedPaths(const QString& executablePath) {
  const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
  if (executablePath.isEmpty() || slash < 0) return {};
  // For a program directly under the root, left(0) would give an empty folder.
  const QString folder = slash == 0 ? QStringLiteral("/") : executablePath.left(slash);
  QStringList paths{folder, executablePath, QDir(folder).filePath(QString::fromLatin1(kAppLibraryFileName)),
                    QDir(folder).filePath(QStringLiteral("libkestravin_platform.so"))};
  // cdUp moves before each append, so the folder itself is not listed twice and the root comes
  // last.
  QDir dir(folder);
  while (!dir.isRoot() && dir.cdUp()) paths.append(dir.absolutePath());
  return paths;
}

QString FirstExposedPath(const QString& executablePath) {
  const QStringList paths = ExaminedPaths(executablePath);
  for (qsizetype i = 0; i < paths.size(); ++i) {
    // Missing and Unknown are passed over, so the user is warned only about an exposure actually
    // found.
    if (CheckPathExposure(paths[i], i >= 4) == PathExposure::Exposed) return paths[i];
  }
  return {};
}

namespace {

// The first path of the examined set that fails: exposed, or its access could not be read.
bool examinedPathsSafe(const QString& executablePath) {
  const QStringList paths = ExaminedPaths(executablePath);
  // An empty list means the path had no folder part; nothing was examined, so it must not pass.
  if (paths.isEmpty()) return false;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const PathExposure exposure = CheckPathExposure(paths[i], i >= 4);
    if (exposure == PathExposure::Exposed || exposure == PathExposure::Unknown) return false;
  }
  return true;
}

}  // namespace

bool IsStartupLocationSafe(const QString& executablePath) {
  if (!examinedPathsSafe(executablePath)) {
    HostLog("startup: location not safe (folder can be changed by others)");
    return false;
  }
  // A link or a bind of the program to another place: that place counts too.
  const QFileInfo program(executablePath);
  const QString final = program.canonicalFilePath();
  if (final.isEmpty()) {
    // With neither a file nor a link at the path there is no second place to examine, and the
    // first result stands. A dangling link goes on to the refusal.
    if (!program.exists() && !program.isSymLink()) return true;
    HostLog("startup: location not safe (final path unknown)");
    return false;
  }
  if (final == executablePath) return true;
  // The real path brings its own folder, libraries and parents, which the first pass did not
  // cover.
  if (!examinedPathsSafe(final)) {
    HostLog("startup: location not safe (the program's real folder can be changed by others)");
    return false;
  }
  return true;
}

bool WasFolderWarningShown(const QString& folder) {
  const QString shown =
      ReadHostSetting(QStringLiteral("Runner"), QStringLiteral("AppFolderWarningShownFor")).toString();
  // The setting holds one folder, so an exposed program moved elsewhere is warned about again. An
  // unset value reads as empty and does not match.
  return !shown.isEmpty() && shown == folder;
}

QString UnsafeFolderWarningCaption(bool turkish) {
  return turkish ? QString::fromUtf8("Kestravin'i daha güvenli bir klasöre taşıyın")
                 : QStringLiteral("Move Kestravin to a safer folder");
}

QString UnsafeFolderWarningText(const QString& folder, bool turkish) {
  if (turkish) {
    // The folder is joined on rather than inserted with arg(), so a "%1" in its name stays as it
    // is.
    return QString::fromUtf8("Kestravin şu klasörden açıldı:\n") + folder +
           QString::fromUtf8(
               "\n\nBu bilgisayardaki başka hesaplar bu klasörü değiştirebiliyor. Daha güvenli olması için "
               "Kestravin'i kapatıp klasörü kendi kullanıcı klasörünüze taşıyın, örneğin:\n"
               "~/.local/share/Kestravin\n\nKasanız bu klasörde değil; taşımak verilerinize dokunmaz. Bu ileti "
               "bir kez gösterilir.");
  }
  return QStringLiteral("Kestravin was opened from this folder:\n") + folder +
         QStringLiteral(
             "\n\nOther accounts on this PC can change this folder. To be safe, close Kestravin and move the "
             "folder into your own user folder, for example:\n~/.local/share/Kestravin\n\nYour vault is not in "
             "this folder; moving it does not affect your data. This message is shown once.");
}

void ShowUnsafeFolderWarning(const QString& folder) {
  const bool turkish = UseTurkishHostTexts();
  const QString caption = UnsafeFolderWarningCaption(turkish);
  const QString text = UnsafeFolderWarningText(folder, turkish);
  // Only the variable's presence counts, whatever its value; the caller still records the warning
  // as shown.
  if (qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS")) {
    std::fprintf(stderr, "%s\n%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Blocks until the user closes the box.
  box.exec();
}

// The log line is written at each call that finds an exposure, the dialog only once per folder.
// The folder shown and remembered is the application's own, even when the exposed path is a
// parent.
void CheckAppFolderSafety(const QString& executablePath) {
  const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
  if (executablePath.isEmpty() || slash < 0) return;
  if (FirstExposedPath(executablePath).isEmpty()) return;
  HostLog("start: the application folder can be changed by other accounts");
  const QString folder = slash == 0 ? QStringLiteral("/") : executablePath.left(slash);
  if (WasFolderWarningShown(folder)) return;
  ShowUnsafeFolderWarning(folder);
  // Recorded after the dialog has closed, so if the process ends while it is open, the next start
  // warns again.
  WriteHostSetting(QStringLiteral("Runner"), QStringLiteral("AppFolderWarningShownFor"), folder);
}

}  // namespace kv::host
