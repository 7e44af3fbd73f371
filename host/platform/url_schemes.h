#pragma once

// The program as the handler of its URL schemes for the current user: a desktop entry
// "kestravin.desktop" in the user's applications folder with x-scheme-handler types, and the defaults in the
// user's "mimeapps.list". "kestravin" is always taken; "otpauth" and "apple-otpauth" only while no other
// program is their default in any list the desktop reads, or they are already this program's.

#include <QString>
#include <array>
#include <QStringList>

namespace kv::host {

inline constexpr const char* kDesktopFileName = "kestravin.desktop";

// Schemes that earlier builds of this program took and that are given back at start-up. No earlier build took
// any, so there is nothing to give back yet.
inline constexpr std::array<const char*, 0> kLegacySchemes{};

// A path as one argument of a desktop entry's Exec line.
QString DesktopExecQuote(const QString& path);

// The program part of an Exec line: a quoted first argument without its quotes and escapes, else the text up
// to the first blank or tab.
QString CommandExecutablePath(const QString& command);

// The command starts this program: the same path, or a program of the same file name elsewhere (a moved copy
// takes its registration over).
bool IsOwnCommand(const QString& command, const QString& executablePath);

// The "mimeapps.list" files in the order the desktop reads them: for the user's configuration folder, the
// system's configuration folders and then the applications folders of the data folders, each folder's lists
// of the current desktops (XDG_CURRENT_DESKTOP) before its general one.
QStringList MimeappsListPaths();

// The default handler of `scheme` in that merged view: the first installed desktop entry (or this program's)
// named for it, or empty.
QString DefaultSchemeHandler(const QString& scheme);

// A desktop entry of that name exists in the user's or the system's applications folders.
bool DesktopEntryInstalled(const QString& desktopFile);

// The Exec line of a desktop entry found in the user's or the system's applications folders, or empty.
QString DesktopEntryExec(const QString& desktopFile);

// Removes the user's default handler of `scheme` when it is this program (an earlier build's scheme); a handler
// of another program stays. Answers whether it removed one.
bool RemoveLegacySchemeHandler(const QString& scheme, const QString& executablePath);

// Gives back the legacy schemes, then writes the desktop entry and the defaults; returns the schemes this
// program now handles.
QStringList RegisterUrlSchemes(const QString& executablePath);

}  // namespace kv::host
