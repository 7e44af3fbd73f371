/*
 * Turns session bus signals about the screen saver and the display's power into two Qt signals
 * that fire only on a change. Subscribing connects the private slots; each slot compares the
 * reported state with the last one kept and stays silent when they match. Both states begin as
 * false, so a first report of "not active" or "display on" emits nothing.
 */
#include "host/platform/screen_saver.h"

#include "host/core/host_log.h"

namespace kv::host {

namespace {

struct ScreenSaverName {
  const char* service;
  const char* path;
  const char* interface;
};

constexpr ScreenSaverName kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

const QString kDisplayConfigService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kDisplayConfigPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");

}  // namespace

DesktopScreenSaver::DesktopScreenSaver(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {}

DesktopScreenSaver::~DesktopScreenSaver() = default;

bool DesktopScreenSaver::start() {
  // A second call must not connect the slots again. Without a bus the flag stays false, so a later
  // call tries anew.
  if (_started) return true;
  if (!_bus.isConnected()) {
    HostLog("session: no session bus for the screen saver");
    return false;
  }
  int watched = 0;
  for (const ScreenSaverName& name : kScreenSavers) {
    if (_bus.connect(QString::fromLatin1(name.service), QString::fromLatin1(name.path),
                     QString::fromLatin1(name.interface), QStringLiteral("ActiveChanged"), this,
                     SLOT(onActiveChanged(bool)))) {
      ++watched;
    }
  }
  const bool display = _bus.connect(kDisplayConfigService, kDisplayConfigPath,
                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("PropertiesChanged"), this,
                                    SLOT(onDisplayConfigChanged(QString, QVariantMap, QStringList)));
  HostLog("session: screen saver signals %d, display power %d", watched, display ? 1 : 0);
  // Set even when no subscription succeeded; the counts logged above show which did.
  _started = true;
  return true;
}

void DesktopScreenSaver::onActiveChanged(bool active) {
  // Both names may be served by one desktop: one change, one signal.
  if (active == _active) return;
  _active = active;
  Q_EMIT activeChanged(active);
}

void DesktopScreenSaver::onDisplayConfigChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList&) {
  // The object can report properties of several interfaces; the wanted one has the same name as
  // the service.
  if (interface != kDisplayConfigService) return;
  const auto mode = changed.constFind(QStringLiteral("PowerSaveMode"));
  // The signal carries only what changed, so a missing entry means the power state is as before.
  if (mode == changed.constEnd()) return;
  bool ok = false;
  const int value = mode->toInt(&ok);
  if (!ok) return;
  // Every value but 0 counts as off: going from 1 to 3 emits nothing, from 3 to 0 emits false.
  const bool off = value != 0;
  if (off == _displayOff) return;
  _displayOff = off;
  Q_EMIT displayOffChanged(off);
}

}  // namespace kv::host
