#pragma once

// The desktop around a real start of the program, each piece at the process's edge: a session bus of its own
// with the keyring daemon's Secret Service on it, a notification-area panel that takes the program's icon and
// reads and clicks its menu as panels do (StatusNotifierItem and the menu it exports), an X server, and a keyboard
// that types on it.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>

struct _XDisplay;

namespace kv::test {

// A dbus-daemon of this test's own; address() is empty when it did not start.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  QString address() const { return _address; }

 private:
  QProcess _daemon;
  QString _address;
};

// The keyring daemon's Secret Service on `busAddress`, its login keyring made and unlocked in the test's home.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const QString& busAddress);
  ~KeyringDaemon();
  bool ready() const { return _ready; }
  // What the daemon wrote, for a failure's message.
  QByteArray output() { return _daemon.readAll(); }

 private:
  QProcess _daemon;
  bool _ready = false;
};

// The notification-area host of the bus: it takes the icons registered with it and opens, reads and clicks
// their menus.
class TrayPanel : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  explicit TrayPanel(const QString& busAddress);
  ~TrayPanel() override;

  bool listening() const { return _listening; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return _items; }

  // Opens the newest icon's menu as a panel does before it shows it.
  void openMenu();
  // The labels of that menu's entries, without their access-key marks; empty while there is no icon.
  QStringList menuLabels();
  // Clicks the entry with this label; false when there is none.
  bool click(const QString& label);

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
  void RegisterStatusNotifierHost(const QString& service);

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  struct Entry {
    int id = 0;
    QString label;
  };
  QList<Entry> entries();
  QString menuPath();

  QDBusConnection _bus;
  bool _listening = false;
  QStringList _items;
  QString _itemPath;
};

// The login manager of the bus as logind serves a session's program: its session, inhibitor locks, and the
// announcement that the system shuts down with the session.
class LoginManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  explicit LoginManager(const QString& busAddress);
  ~LoginManager() override;

  bool listening() const { return _listening; }
  // The session ends with the system: what logind sends before it stops the session's programs.
  void shutDown() { emit PrepareForShutdown(true); }

 public slots:
  QDBusObjectPath GetSessionByPID(uint pid);
  QDBusObjectPath GetSession(const QString& id);
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

 signals:
  void PrepareForShutdown(bool start);
  void PrepareForSleep(bool start);

 private:
  QDBusConnection _bus;
  bool _listening = false;
};

// An X server of this test's own, without a window manager; display() is empty when it did not start.
class XServer {
 public:
  XServer();
  ~XServer();
  QString display() const { return _display; }

 private:
  QProcess _server;
  QString _display;
};

// Keys on an X display, as the X server's test extension sends them, over the window under the pointer.
class XKeyboard {
 public:
  explicit XKeyboard(const QString& display);
  ~XKeyboard();
  bool ready() const { return _display != nullptr; }
  // Moves the pointer over (x, y) of the screen, so the window there takes the keys.
  void pointAt(int x, int y);
  // Printable ASCII, with Shift where the character needs it.
  void type(const QString& text);
  void pressReturn();

 private:
  void key(unsigned long keysym);

  void* _x11 = nullptr;
  void* _xtest = nullptr;
  ::_XDisplay* _display = nullptr;
};

}  // namespace kv::test
