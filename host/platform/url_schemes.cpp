/*
 * Registers the program as a URL scheme handler by reading and rewriting desktop entries and
 * "mimeapps.list" files. `RegisterUrlSchemes` drives the rest: it looks up each optional scheme's
 * present default, picks the schemes it may take, writes the desktop entry and then the defaults.
 * Lookups go through every list the desktop reads, while changes go to the user's own list alone.
 * Quoting an Exec path and reading one back are a matched pair, and recognising the program's own
 * entries depends on that.
 */
#include "host/platform/url_schemes.h"

#include "host/platform/program_icon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace kv::host {
namespace {

const QString kDefaultsGroup = QStringLiteral("[Default Applications]");

QString schemeType(const QString& scheme) { return QStringLiteral("x-scheme-handler/") + scheme; }

QString mimeappsPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("mimeapps.list"));
}

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// Every start registers the schemes again: a file that already holds the text is left as it is, which spares
// the start a durable replace (a flush to disk) per file.
bool writeText(const QString& path, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QFile current(path);
  // The sizes are compared first, so a file of another length is not read.
  if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() && current.readAll() == bytes) {
    return true;
  }
  current.close();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The text goes to a temporary file that `commit` puts in place of the old one, so a failed
  // write leaves the old file whole and is reported by `commit`.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  file.write(bytes);
  return file.commit();
}

// The value of `key` in `group` of a desktop-style file.
QString groupValue(const QStringList& lines, const QString& group, const QString& key) {
  bool inGroup = false;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == group;
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Split at the first equals sign, so a value may hold more of them; a line that starts with
    // one has no key and is skipped. The first match in the group wins.
    if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return {};
}

// Sets the defaults for `types` in "mimeapps.list", keeping everything else.
bool setDefaults(const QStringList& types) {
  // A missing file gives no lines, and the group is then added to an empty list. Trailing blank
  // lines are dropped so that a repeated run yields the same text and `writeText` can skip the
  // write.
  QStringList lines = readLines(mimeappsPath());
  while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  qsizetype group = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].trimmed() == kDefaultsGroup) group = i;
  }
  if (group < 0) {
    lines.append(kDefaultsGroup);
    group = lines.size() - 1;
  }
  for (const QString& type : types) {
    const QString entry = type + QLatin1Char('=') + QString::fromLatin1(kDesktopFileName) + QLatin1Char(';');
    qsizetype end = group + 1;
    bool replaced = false;
    // The scan stops at the next group header or the end of the file, and `end` is then where a
    // new entry still belongs to this group. With the header at 0, one entry at 1 and another
    // header at 2, the new line goes in at 2.
    for (; end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('[')); ++end) {
      const QString line = lines[end].trimmed();
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      if (eq > 0 && line.left(eq).trimmed() == type) {
        lines[end] = entry;
        replaced = true;
      }
    }
    if (!replaced) lines.insert(end, entry);
  }
  return writeText(mimeappsPath(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// Drops the default for `type` from "mimeapps.list"; false when there was none or the file could not be written.
bool removeDefault(const QString& type) {
  QStringList lines = readLines(mimeappsPath());
  bool inGroup = false;
  bool removed = false;
  for (qsizetype i = 0; i < lines.size();) {
    const QString line = lines[i].trimmed();
    if (line.startsWith(QLatin1Char('['))) inGroup = line == kDefaultsGroup;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (inGroup && eq > 0 && line.left(eq).trimmed() == type) {
      // The next line moves into this index, so `i` stays; repeated entries for the type all go.
      lines.removeAt(i);
      removed = true;
      continue;
    }
    ++i;
  }
  while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  // With nothing removed the file is not touched.
  return removed && writeText(mimeappsPath(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

}  // namespace

QString DesktopExecQuote(const QString& path) {
  QString quoted;
  for (const QChar c : path) {
    // Inside double quotes an Exec line needs a backslash before these four. The path /opt/a$b
    // first becomes /opt/a\$b, and the doubling below makes it /opt/a\\$b.
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  // The desktop entry format takes a backslash in a value as an escape itself, so each one is doubled
  // again; a percent sign would be a field code.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CommandExecutablePath(const QString& command) {
  qsizetype i = 0;
  while (i < command.size() && (command[i] == QLatin1Char(' ') || command[i] == QLatin1Char('\t'))) ++i;
  if (i >= command.size()) return {};
  // Undo the value escapes first: "\\" stands for one backslash.
  QString text = command.mid(i);
  // Undone in the reverse order of `DesktopExecQuote`: "/opt/a\\$b" %u turns into "/opt/a\$b" %u
  // here, and the loop then takes the backslash away and stops at the closing quote, giving
  // /opt/a$b.
  text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  if (text.startsWith(QLatin1Char('"'))) {
    QString out;
    for (qsizetype k = 1; k < text.size(); ++k) {
      if (text[k] == QLatin1Char('\\') && k + 1 < text.size()) {
        out += text[++k];
      } else if (text[k] == QLatin1Char('"')) {
        break;
      } else {
        out += text[k];
      }
    }
    return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
  }
  qsizetype end = 0;
  while (end < text.size() && text[end] != QLatin1Char(' ') && text[end] != QLatin1Char('\t')) ++end;
  return text.left(end);
}

bool IsOwnCommand(const QString& command, const QString& executablePath) {
  const QString program = CommandExecutablePath(command);
  if (program.isEmpty()) return false;
  if (program == executablePath) return true;
  // A bare program name in the Exec line matches here too, as only the last path component is
  // compared.
  return QFileInfo(program).fileName() == QFileInfo(executablePath).fileName();
}

QStringList MimeappsListPaths() {
  QStringList desktops;
  for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // The list files carry the desktop's name in lower case: "ubuntu:GNOME" gives
    // ubuntu-mimeapps.list, then gnome-mimeapps.list, ahead of mimeapps.list in each folder.
    desktops.append(name.trimmed().toLower());
  }
  QStringList paths;
  const auto addFolder = [&](const QString& folder) {
    for (const QString& desktop : desktops) paths.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
    paths.append(folder + QStringLiteral("/mimeapps.list"));
  };
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) addFolder(folder);
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    addFolder(folder + QStringLiteral("/applications"));
  }
  // Keeps the first of equal paths, so the order of precedence stands.
  paths.removeDuplicates();
  return paths;
}

QString DefaultSchemeHandler(const QString& scheme) {
  const QString type = schemeType(scheme);
  for (const QString& path : MimeappsListPaths()) {
    const QString value = groupValue(readLines(path), kDefaultsGroup, type);
    for (const QString& part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString id = part.trimmed();
      // The first entry that is installed is the one the desktop uses; a named entry that is gone is skipped.
      if (id == QLatin1String(kDesktopFileName) || DesktopEntryInstalled(id)) return id;
    }
  }
  return {};
}

bool DesktopEntryInstalled(const QString& desktopFile) {
  // Entries are looked up by plain file name; a name with a slash is taken as not installed.
  if (desktopFile.isEmpty() || desktopFile.contains(QLatin1Char('/'))) return false;
  return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile).isEmpty();
}

QString DesktopEntryExec(const QString& desktopFile) {
  if (desktopFile.isEmpty() || desktopFile.contains(QLatin1Char('/'))) return {};
  const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile);
  if (path.isEmpty()) return {};
  // Limited to the main group, because action groups in the same file can have Exec lines of their
  // own.
  return groupValue(readLines(path), QStringLiteral("[Desktop Entry]"), QStringLiteral("Exec"));
}

bool RemoveLegacySchemeHandler(const QString& scheme, const QString& executablePath) {
  if (scheme.isEmpty() || executablePath.isEmpty()) return false;
  const QString handler = DefaultSchemeHandler(scheme);
  if (handler.isEmpty()) return false;
  const QString exec = DesktopEntryExec(handler);
  // A handler of another program stays.
  if (exec.isEmpty() || !IsOwnCommand(exec, executablePath)) return false;
  // The handler was found across all lists, but only the user's list is changed, so a default set
  // in a system list gives false.
  return removeDefault(schemeType(scheme));
}

QStringList RegisterUrlSchemes(const QString& executablePath) {
  if (executablePath.isEmpty()) return {};
  for (const char* legacy : kLegacySchemes) RemoveLegacySchemeHandler(QString::fromLatin1(legacy), executablePath);
  QStringList schemes{QStringLiteral("kestravin")};
  for (const QString& scheme : {QStringLiteral("otpauth"), QStringLiteral("apple-otpauth")}) {
    const QString handler = DefaultSchemeHandler(scheme);
    // Free to take: no installed program is named, or the default is already this program's entry.
    if (handler.isEmpty() || handler == QLatin1String(kDesktopFileName)) {
      schemes.append(scheme);
      continue;
    }
    // The handler is installed (a default whose entry is gone does not count); it is ours when it starts us.
    if (IsOwnCommand(DesktopEntryExec(handler), executablePath)) schemes.append(scheme);
  }
  QStringList types;
  for (const QString& scheme : schemes) types.append(schemeType(scheme));
  // The three values go in with one `arg` call, so a percent sign and digit in the path are not
  // taken for a placeholder, and %u stays as the field code for the URL. The icon line has to be
  // empty or end in a newline, since Terminal follows it directly.
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\nType=Application\nName=Kestravin\nComment=URL:Kestravin Protocol\n"
                            "Exec=%1 %u\n%3Terminal=false\nNoDisplay=true\nMimeType=%2;\n")
                            .arg(DesktopExecQuote(executablePath), types.join(QLatin1Char(';')),
                                 DesktopEntryIconLine());
  const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  // The entry is written before the defaults, so they do not come to name a file that could not be
  // created.
  if (applications.isEmpty() || !writeText(QDir(applications).filePath(QString::fromLatin1(kDesktopFileName)), entry)) {
    return {};
  }
  // The desktop entry stays on disk in this case, though the empty result reports no scheme as
  // handled.
  if (!setDefaults(types)) return {};
  return schemes;
}

}  // namespace kv::host
