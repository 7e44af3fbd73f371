#pragma once

// The desktop's screen saver and display power on the session bus. Desktops that lock through their screen
// saver report it as ActiveChanged(bool) of org.freedesktop.ScreenSaver or org.gnome.ScreenSaver; GNOME
// reports the display's power as the PowerSaveMode property of org.gnome.Mutter.DisplayConfig (0: on). Each
// is taken only from the program that owns that bus name.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kv::host {

class DesktopScreenSaver : public QObject {
  Q_OBJECT

 public:
  // `bus` is the session bus in the program, a private bus in tests.
  explicit DesktopScreenSaver(QDBusConnection bus, QObject* parent = nullptr);
  ~DesktopScreenSaver() override;

  // Subscribes; false when there is no bus. The signals then never come.
  bool start();

 Q_SIGNALS:
  // The screen saver started (the desktop locks with it) or ended.
  void activeChanged(bool active);
  // The display went off (power saving) or came back.
  void displayOffChanged(bool off);

  // QtDBus delivers bus signals to slots named by their signature only.
 private Q_SLOTS:
  void onActiveChanged(bool active);
  void onDisplayConfigChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  QDBusConnection _bus;
  bool _started = false;
  bool _active = false;
  bool _displayOff = false;
};

}  // namespace kv::host
