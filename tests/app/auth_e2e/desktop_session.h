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
#include <QPoint>
#include <QProcess>
#include <QStringList>

struct _XDisplay;
struct xcb_connection_t;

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
// `width` and `height` give the size of its screen.
class XServer {
 public:
  XServer(int width = 1280, int height = 1024);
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
  // The pointer's left button, pressed or let go where the pointer is.
  void leftButton(bool down);
  // Printable ASCII, with Shift where the character needs it.
  void type(const QString& text);
  void pressReturn();
  // One key with Ctrl, and with Shift when `shift` is set.
  void ctrl(unsigned long keysym, bool shift = false) { chord(keysym, true, shift); }
  // One key with Shift held (Shift Tab, Shift F10).
  void shifted(unsigned long keysym) { chord(keysym, false, true); }
  void press(unsigned long keysym) { key(keysym); }

 private:
  void key(unsigned long keysym);
  void chord(unsigned long keysym, bool ctrl, bool shift);

  void* _x11 = nullptr;
  void* _xtest = nullptr;
  ::_XDisplay* _display = nullptr;
};

// This test program run again on `display` (the X11 platform) with `flag` set, for the one test `test`; the
// child's test then runs while the parent's twin skips. Answers its exit code and output; -1 when it did not end
// within `timeoutMs`.
struct ChildTestRun {
  int exitCode = -1;
  QByteArray output;
  bool passed() const { return exitCode == 0 && output.contains("[  PASSED  ] 1 test") && !output.contains("[  SKIPPED ]"); }
};
ChildTestRun runTestOnDisplay(const QString& display, const char* flag, const QString& test, int timeoutMs = 270'000);

// A window manager on the display, as a desktop session has one: it frames, places and focuses the windows.
class WindowManager {
 public:
  explicit WindowManager(const QString& display);
  ~WindowManager();
  // True once it manages the screen (it announces itself on the root window).
  bool ready() const { return _ready; }

 private:
  QProcess _manager;
  bool _ready = false;
};

// The structure events of one window as the X server reports them to any client: whether the window was ever
// unmapped or destroyed after it was first mapped, and the desktop frame the window manager puts around it.
class XWindowWatch {
 public:
  XWindowWatch(const QString& display, unsigned int window);
  ~XWindowWatch();
  bool ready() const { return _connection != nullptr; }
  // Reads what the server has sent so far.
  void poll();
  bool mapped() const { return _mapped; }
  int unmapsAfterFirstMap() const { return _unmaps; }
  int destroysAfterFirstMap() const { return _destroys; }
  // The window manager's frame extents (left, right, top, bottom); empty while it has none.
  QList<int> frameExtents();
  // Where the window's content sits on the screen now, as the server has it (a window manager moving the window
  // may tell the program only when the move ends).
  QPoint screenPosition();

 private:
  ::xcb_connection_t* _connection = nullptr;
  unsigned int _window = 0;
  unsigned int _extentsAtom = 0;
  bool _mapped = false;
  int _unmaps = 0;
  int _destroys = 0;
};

}  // namespace kv::test
