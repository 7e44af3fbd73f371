/*
 * Answers whether animations should be cut by asking three sources in turn, each returning an
 * empty optional when it has no opinion. The override is one global shared by the setter and the
 * scoped class.
 */
#include "platform/ui/reduce_motion.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace kv::ui {

namespace {

std::optional<bool> g_override;

std::optional<bool> fromEnvironment() {
  const QByteArray value = qgetenv("KESTRAVIN_REDUCE_MOTION").trimmed().toLower();
  if (value.isEmpty()) return std::nullopt;
  // A set value other than these three asks for less motion: "yes" gives true, " False " is
  // trimmed and lowered and gives false.
  return !(value == "0" || value == "false" || value == "no");
}

std::optional<bool> fromGtkSettings() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
    const QString file = QDir(folder).filePath(QString::fromLatin1(version) + QStringLiteral("/settings.ini"));
    if (!QFileInfo::exists(file)) continue;
    QSettings settings(file, QSettings::IniFormat);
    const QVariant value = settings.value(QStringLiteral("Settings/gtk-enable-animations"));
    // A file without the key passes the question on to the gtk-3.0 file.
    if (!value.isValid()) continue;
    const QString text = value.toString().trimmed().toLower();
    // The key says whether animations run, so the answer is inverted: "0" gives true, "1" gives
    // false.
    return text == QLatin1String("0") || text == QLatin1String("false");
  }
  return std::nullopt;
}

}  // namespace

bool reduceMotion() {
  if (g_override) return *g_override;
  // An optional holding false still ends the search: "0" in the environment wins over a GTK file
  // that turns animations off.
  if (const std::optional<bool> env = fromEnvironment()) return *env;
  if (const std::optional<bool> gtk = fromGtkSettings()) return *gtk;
  return false;
}

void setReduceMotionOverride(std::optional<bool> value) { g_override = value; }

// Saves the earlier state, including no override at all, before replacing it; nested scopes must
// therefore end in reverse order.
ScopedReduceMotion::ScopedReduceMotion(bool value) : _previous(g_override) { g_override = value; }

ScopedReduceMotion::~ScopedReduceMotion() { g_override = _previous; }

}  // namespace kv::ui
