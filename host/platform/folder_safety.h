#pragma once

// At start an unpacked copy checks that no other account can change the program folder, the files it loads
// from it, or the folders above it; when one can, the user is warned once per folder.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kv::host {

enum class PathExposure { Protected = 0, Exposed = 1, Unknown = 2, Missing = 3 };

// `parentFolder` set: a folder above the program folder, where a sticky, world-writable folder (others can
// add but not rename or replace what is ours) does not count.
PathExposure CheckPathExposure(const QString& path, bool parentFolder = false);

// An account other than this user and the superuser.
bool IsBroadAccount(uid_t uid);

// The program folder, the program, the libraries it loads from its folder, then every folder above.
QStringList ExaminedPaths(const QString& executablePath);

// Whether a program may be started at every login from `executablePath`: the program, its folder, the
// libraries it loads from there and every folder above can be changed only by this user and the superuser
// (missing files pass, unreadable ones do not), also at the place a link leads to. Logs the refusal.
bool IsStartupLocationSafe(const QString& executablePath);

// The first exposed path, or empty.
QString FirstExposedPath(const QString& executablePath);

bool WasFolderWarningShown(const QString& folder);
QString UnsafeFolderWarningCaption(bool turkish);
QString UnsafeFolderWarningText(const QString& folder, bool turkish);
void ShowUnsafeFolderWarning(const QString& folder);

// Logs and warns (once per folder) when another account can change the program; never stops the start.
void CheckAppFolderSafety(const QString& executablePath);

}  // namespace kv::host
