#pragma once

// The program's own icon: the logo built into the program, for the window and the notification-area icon, and
// as a picture file under the user's data folder that the desktop entries the program writes name.

#include <QIcon>
#include <QString>

namespace kv::host {

// The logo at the sizes a desktop asks for.
QIcon ProgramIcon();

// Where the picture file goes: "icons/hicolor/256x256/apps/kestravin.png" in the user's data folder.
QString ProgramIconFilePath();

// Writes the picture file unless the same picture is already there; answers its path, or empty when it could
// not be written.
QString InstallProgramIconFile();

// The "Icon=" line of a desktop entry with its line break, naming the picture file; empty when there is none.
QString DesktopEntryIconLine();

}  // namespace kv::host
