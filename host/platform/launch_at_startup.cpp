#include "host/platform/launch_at_startup.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include "host/core/host_log.h"
#include "host/platform/folder_safety.h"
#include "host/platform/program_icon.h"

namespace kv::host {

namespace {

const QString kEnabled = QStringLiteral("enabled");
const QString kDisabled = QStringLiteral("disabled");
const QString kDisabledByUser = QStringLiteral("disabledByUser");
const QString kUnsupported = QStringLiteral("unsupported");
const QString kError = QStringLiteral("error");
const QString kUnsafeFolder = QStringLiteral("unsafeFolder");

// One Exec argument: quoted, with the characters the desktop entry format reserves escaped, then the
// backslashes doubled once more for the string value; "%" is doubled as field codes use it.
QString execArgument(const QString& argument) {
  QString quoted;
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
  return u'"' + quoted + u'"';
}

// The value of `key` in the [Desktop Entry] group, or a null string.
QString entryValue(const QString& text, const QString& key) {
  bool inGroup = false;
  QString value;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(u'[')) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq > 0 && line.left(eq).trimmed() == key) value = line.mid(eq + 1).trimmed();
  }
  return value;
}

}  // namespace

XdgAutostart::XdgAutostart(QString programPath, QString configFolder)
    : _programPath(std::move(programPath)), _configFolder(std::move(configFolder)) {
  if (_configFolder.isEmpty()) {
    _configFolder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (_configFolder.isEmpty() || !QDir::isAbsolutePath(_configFolder)) {
      _configFolder = QDir::homePath() + QStringLiteral("/.config");
    }
  }
}

QString XdgAutostart::entryPath() const {
  return _configFolder + QStringLiteral("/autostart/") + QString::fromLatin1(kFileName);
}

QString XdgAutostart::command() const { return execArgument(_programPath) + QStringLiteral(" --autostart"); }

bool XdgAutostart::entryIsOurs(const QString& text) const {
  return entryValue(text, QStringLiteral("Exec")) == command();
}

QString XdgAutostart::state() const {
  // A path with a line break cannot be written into an entry safely.
  if (_programPath.isEmpty() || !QDir::isAbsolutePath(_programPath) || _programPath.contains(u'\n') ||
      _programPath.contains(u'\r')) {
    return kUnsupported;
  }
  // Checked on every read: once others can change the program, its entry would start their code at login.
  const bool safe = IsStartupLocationSafe(_programPath);
  QFile file(entryPath());
  if (!file.exists()) return safe ? kDisabled : kUnsafeFolder;
  if (!file.open(QIODevice::ReadOnly) || file.size() > 65536) return safe ? kError : kUnsafeFolder;
  const QString text = QString::fromUtf8(file.readAll());
  file.close();
  if (!safe) {
    if (entryIsOurs(text)) {
      HostLog("startup: autostart entry removed (folder can be changed by others)");
      if (!QFile::remove(entryPath())) HostLog("startup: autostart entry not removed");
    }
    return kUnsafeFolder;
  }
  if (!entryIsOurs(text)) return kDisabled;
  const bool hidden = entryValue(text, QStringLiteral("Hidden")) == QLatin1String("true");
  const bool switchedOff =
      entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false");
  return hidden || switchedOff ? kDisabledByUser : kEnabled;
}

QString XdgAutostart::setEnabled(bool enabled) {
  const QString current = state();
  if (current == kUnsupported) return current;
  if (current == kUnsafeFolder) {
    if (enabled) HostLog("startup: refused (folder can be changed by others)");
    return current;
  }
  const QString path = entryPath();
  if (!enabled) {
    if (current == kDisabled) return kDisabled;  // none, or another program's entry: left alone
    if (!QFile::remove(path)) {
      HostLog("startup: autostart entry not removed");
      return kError;
    }
    return state();
  }
  if (!QDir().mkpath(_configFolder + QStringLiteral("/autostart"))) {
    HostLog("startup: autostart folder not made");
    return kError;
  }
  // Written afresh, so an earlier switch-off by the user no longer applies.
  const QStringList lines = {
      QStringLiteral("[Desktop Entry]"), QStringLiteral("Type=Application"),
      QStringLiteral("Name=Kestravin"),  QStringLiteral("Exec=") + command(),
      QStringLiteral("Terminal=false"),  QStringLiteral("X-GNOME-Autostart-enabled=true"),
  };
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write((lines.join(u'\n') + u'\n' + DesktopEntryIconLine()).toUtf8()) < 0 ||
      !file.commit()) {
    HostLog("startup: autostart entry not written");
    return kError;
  }
  return state();
}

}  // namespace kv::host
