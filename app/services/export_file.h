#pragma once

// The one rule for files the user asks us to write (backup, plain export): private to the user (mode 0600),
// never left half written, and never replacing a file the user was not asked about.

#include <QByteArray>
#include <QString>

namespace kv {

class KeyFileIo;

// Writes `bytes` at the path the user chose and answers the path actually written. When the chosen path ends in
// "." + `extension` (compared in lower case), the dialog has asked about replacing it: a temporary file beside it
// takes the bytes and then replaces it. Otherwise the first of chosen + ".ext", chosen + " (1).ext",
// chosen + " (2).ext", … that does not exist is created, and an existing file is never replaced. A failure
// removes the temporary file and passes on (FileSystemException).
QString writeChosenFile(KeyFileIo& io, const QString& chosen, const QString& extension, const QByteArray& bytes);

}  // namespace kv
