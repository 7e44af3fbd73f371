#include "tests/app/auth_e2e/desktop_session.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <dlfcn.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace kv::test {

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kSecretService[] = "org.freedesktop.secrets";

// A dbusmenu layout node, "(ia{sv}av)", read into the entries below it.
void readLayout(const QDBusArgument& argument, QList<std::pair<int, QString>>& out) {
  int id = 0;
  QVariantMap properties;
  argument.beginStructure();
  argument >> id >> properties;
  // Id 0 is the menu's root, which is no entry. Parents go in before their children: a root
  // holding 1 and 2, with 3 under 2, gives 1, 2, 3.
  if (id != 0) out.append({id, properties.value(QStringLiteral("label")).toString()});
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // Each child is a variant around another structure of the same shape, so the recursion
    // flattens submenus into the one list.
    readLayout(child.variant().value<QDBusArgument>(), out);
  }
  argument.endArray();
  argument.endStructure();
}

// Asks first and forces after five seconds, then waits again so that the process is reaped before
// its QProcess is destroyed.
void stop(QProcess& daemon) {
  if (daemon.state() == QProcess::NotRunning) return;
  daemon.terminate();
  if (!daemon.waitForFinished(5'000)) {
    daemon.kill();
    daemon.waitForFinished();
  }
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  // Without forking, the process that QProcess holds is the daemon itself, so stop() reaches it.
  // The address goes to descriptor 1, the standard output read below.
  _daemon.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!_daemon.waitForStarted(10'000)) return;
  QDeadlineTimer deadline(10'000);
  // waitForReadyRead does the reading, as no event loop runs here. The short slices let the loop
  // notice a daemon that exits early as well as the deadline.
  while (!_daemon.canReadLine() && !deadline.hasExpired() && _daemon.state() == QProcess::Running) {
    _daemon.waitForReadyRead(100);
  }
  _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() { stop(_daemon); }

KeyringDaemon::KeyringDaemon(const QString& busAddress) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
  _daemon.setProcessEnvironment(env);
  _daemon.setProcessChannelMode(QProcess::MergedChannels);
  _daemon.start(QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!_daemon.waitForStarted(10'000)) return;
  // The login keyring's password on standard input, as a session's login hands it over.
  _daemon.write("keyring password of the test");
  // Without an event loop the password is pushed out by this wait. Closing the channel then gives
  // the daemon the end of input that completes the password.
  _daemon.waitForBytesWritten(5'000);
  _daemon.closeWriteChannel();
  // A connection under its own name, used only to ask the bus who is registered; it is dropped by
  // that name at the end, whether or not the service appeared.
  QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("kv-keyring-probe"));
  QDeadlineTimer deadline(20'000);
  while (!deadline.hasExpired() && _daemon.state() == QProcess::Running) {
    // A started process is not yet a usable service: ready means that the name is owned on the
    // bus. The connection test comes first because interface() is null on a closed connection.
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromLatin1(kSecretService))) {
      _ready = true;
      break;
    }
    QThread::msleep(50);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("kv-keyring-probe"));
}

KeyringDaemon::~KeyringDaemon() { stop(_daemon); }

TrayPanel::TrayPanel(const QString& busAddress)
    : _bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("kv-tray-panel"))) {
  // The object is exported before the name is claimed, so a program that sees the watcher appear
  // can call it at once. Any failed step skips the rest and leaves listening() false.
  _listening = _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties) &&
               _bus.registerService(QString::fromLatin1(kWatcherService));
}

TrayPanel::~TrayPanel() { QDBusConnection::disconnectFromBus(QStringLiteral("kv-tray-panel")); }

// QtDBus fills in the trailing message itself; callers pass only the string. From sender ":1.7",
// "/Item" is stored as name ":1.7" with path "/Item", while a service of ":1.7" gets the path
// "/StatusNotifierItem".
void TrayPanel::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
  // A name or a path: an icon named by its path lives at the caller's own name.
  const QString name = service.startsWith(u'/') ? message.service() : service;
  // One path is kept, for the newest icon only. It must change together with the append below,
  // because the menu calls pair it with _items.last().
  _itemPath = service.startsWith(u'/') ? service : QStringLiteral("/StatusNotifierItem");
  _items.append(name);
  emit StatusNotifierItemRegistered(name);
}

void TrayPanel::RegisterStatusNotifierHost(const QString&) {}

QString TrayPanel::menuPath() {
  if (_items.isEmpty()) return {};
  QDBusMessage get = QDBusMessage::createMethodCall(_items.last(), _itemPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(kItemInterface) << QStringLiteral("Menu");
  // Blocks this thread without running its event loop, so the icon has to be served from
  // elsewhere, such as a child process, to answer within the five seconds.
  const QDBusMessage reply = _bus.call(get, QDBus::Block, 5'000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // The property arrives as a variant holding an object path. A value of another type converts to
  // an empty path, which callers treat as no menu.
  return reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

void TrayPanel::openMenu() {
  const QString path = menuPath();
  if (path.isEmpty()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                     QStringLiteral("AboutToShow"));
  // Item 0 is the root, so the whole menu is announced. The program can fill the menu on this
  // call; the answer itself is not used.
  call << 0;
  _bus.call(call, QDBus::Block, 5'000);
}

QList<TrayPanel::Entry> TrayPanel::entries() {
  const QString path = menuPath();
  if (path.isEmpty()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                     QStringLiteral("GetLayout"));
  // Starts at the root, with depth -1 for all levels, and asks for the label property alone.
  call << 0 << -1 << QStringList{QStringLiteral("label")};
  const QDBusMessage reply = _bus.call(call, QDBus::Block, 5'000);
  // A good reply has two values, the layout's revision and then its root node, hence at(1) below.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return {};
  QList<std::pair<int, QString>> found;
  readLayout(reply.arguments().at(1).value<QDBusArgument>(), found);
  QList<Entry> out;
  // Every underscore and ampersand goes, not just the first: "_Quit" and "&Quit" both become
  // "Quit". Labels passed to click() must be in this cleaned form.
  for (auto& [id, label] : found) out.append({id, label.remove(u'_').remove(u'&')});
  return out;
}

QStringList TrayPanel::menuLabels() {
  QStringList labels;
  for (const Entry& entry : entries()) labels << entry.label;
  return labels;
}

bool TrayPanel::click(const QString& label) {
  const QString path = menuPath();
  // The layout is read afresh for each click, so the id matches the menu as it is now. With equal
  // labels the first in menu order wins.
  for (const Entry& entry : entries()) {
    if (entry.label != label) continue;
    QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                       QStringLiteral("Event"));
    // The argument types must match the Event signature: an int id, a string, a variant, and an
    // unsigned timestamp, hence 0u.
    call << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    // True says that the program answered the event, not that the entry's action has finished.
    return _bus.call(call, QDBus::Block, 5'000).type() == QDBusMessage::ReplyMessage;
  }
  return false;
}

LoginManager::LoginManager(const QString& busAddress)
    : _bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("kv-login-manager"))) {
  // As with the tray panel, the object is in place before the name is taken. Exporting the signals
  // is what carries shutDown() onto the bus.
  _listening = _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               _bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

LoginManager::~LoginManager() { QDBusConnection::disconnectFromBus(QStringLiteral("kv-login-manager")); }

QDBusObjectPath LoginManager::GetSessionByPID(uint) {
  // Every process is placed in the same session, whatever its id.
  return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1"));
}

// An id such as "c1" turns into 0 here, which makes no difference because GetSessionByPID ignores
// its argument.
QDBusObjectPath LoginManager::GetSession(const QString& id) { return GetSessionByPID(id.toUInt()); }

QDBusUnixFileDescriptor LoginManager::Inhibit(const QString&, const QString&, const QString&, const QString&) {
  // The lock is held while the caller keeps its end open.
  int ends[2];
  if (::pipe(ends) != 0) return {};
  // The wrapper duplicates the descriptor it is given, so both local ends can be closed and the
  // copy still travels with the reply.
  QDBusUnixFileDescriptor lock(ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);
  return lock;
}

XServer::XServer(int width, int height) {
  // The server names its display on standard output once it takes connections.
  _server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  if (!_server.waitForStarted(10'000)) return;
  QDeadlineTimer deadline(20'000);
  // Same waiting pattern as for the bus address: it ends on a full line, on the deadline, or when
  // the server exits.
  while (!_server.canReadLine() && !deadline.hasExpired() && _server.state() == QProcess::Running) {
    _server.waitForReadyRead(100);
  }
  const QByteArray number = _server.readLine().trimmed();
  // The server prints only the number it picked: "99" becomes ":99". With no number the display
  // stays empty rather than a bare colon.
  if (!number.isEmpty()) _display = QLatin1Char(':') + QString::fromLatin1(number);
}

XServer::~XServer() { stop(_server); }

namespace {

template <typename F>
F symbol(void* library, const char* name) {
  // A library that did not load and a name it lacks both give null.
  return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

}  // namespace

XKeyboard::XKeyboard(const QString& display) {
  // Loaded here: the test extension's library comes without its development files.
  _x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  _xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  const auto open = symbol<decltype(&XOpenDisplay)>(_x11, "XOpenDisplay");
  // A display is opened only with both libraries loaded, so ready() covers the two. The input
  // methods use the display and the looked-up functions unchecked and need ready() to be true.
  if (open && _xtest) _display = open(display.toLatin1().constData());
}

XKeyboard::~XKeyboard() {
  // The connection closes before the libraries are unloaded, since closing it runs code inside
  // libX11.
  if (_display) symbol<decltype(&XCloseDisplay)>(_x11, "XCloseDisplay")(_display);
  if (_xtest) dlclose(_xtest);
  if (_x11) dlclose(_x11);
}

void XKeyboard::pointAt(int x, int y) {
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  symbol<Motion>(_xtest, "XTestFakeMotionEvent")(_display, 0, x, y, 0);
  // Xlib buffers requests; without the flush the motion could stay in this process, as nothing
  // else here reads from the display.
  symbol<decltype(&XFlush)>(_x11, "XFlush")(_display);
}

void XKeyboard::leftButton(bool down) {
  using Button = int (*)(Display*, unsigned int, int, unsigned long);
  // Button 1 is the left one. A press lasts until a call with false, so pointAt() calls in between
  // make a drag.
  symbol<Button>(_xtest, "XTestFakeButtonEvent")(_display, 1, down ? 1 : 0, 0);
  symbol<decltype(&XFlush)>(_x11, "XFlush")(_display);
}

void XKeyboard::key(unsigned long keysym) {
  using Key = int (*)(Display*, unsigned int, int, unsigned long);
  const auto fake = symbol<Key>(_xtest, "XTestFakeKeyEvent");
  const auto toCode = symbol<decltype(&XKeysymToKeycode)>(_x11, "XKeysymToKeycode");
  using ToSym = KeySym (*)(Display*, KeyCode, int);
  const auto toSym = symbol<ToSym>(_x11, "XKeycodeToKeysym");
  // Keys are sent by position, not by symbol. For "A" the code is that of the "a" key, whose first
  // symbol differs from the one asked for, so Shift is added; for "a" it matches and none is.
  const KeyCode code = toCode(_display, keysym);
  // A character that its key gives only with Shift.
  const bool shifted = toSym(_display, code, 0) != keysym;
  const KeyCode shift = toCode(_display, XK_Shift_L);
  if (shifted) fake(_display, shift, True, 0);
  fake(_display, code, True, 0);
  fake(_display, code, False, 0);
  if (shifted) fake(_display, shift, False, 0);
  symbol<decltype(&XFlush)>(_x11, "XFlush")(_display);
}

void XKeyboard::type(const QString& text) {
  // ASCII printable characters are their own key symbols.
  for (const QChar c : text) key(c.unicode());
}

void XKeyboard::pressReturn() { key(XK_Return); }

void XKeyboard::chord(unsigned long keysym, bool ctrl, bool shift) {
  using Key = int (*)(Display*, unsigned int, int, unsigned long);
  const auto fake = symbol<Key>(_xtest, "XTestFakeKeyEvent");
  const auto toCode = symbol<decltype(&XKeysymToKeycode)>(_x11, "XKeysymToKeycode");
  const KeyCode control = toCode(_display, XK_Control_L);
  const KeyCode shiftKey = toCode(_display, XK_Shift_L);
  if (ctrl) fake(_display, control, True, 0);
  if (shift) fake(_display, shiftKey, True, 0);
  // The modifiers are already down and are let go in reverse order afterwards. Pass the key's
  // unshifted symbol: key() then adds no Shift of its own, whose release would end the one held
  // here.
  key(keysym);
  if (shift) fake(_display, shiftKey, False, 0);
  if (ctrl) fake(_display, control, False, 0);
  symbol<decltype(&XFlush)>(_x11, "XFlush")(_display);
}

ChildTestRun runTestOnDisplay(const QString& display, const char* flag, const QString& test, int timeoutMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display);
  // The flag tells the child's test to run for real. It is set only in the child's environment, so
  // the parent's is untouched.
  env.insert(QString::fromLatin1(flag), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
  ChildTestRun run;
  const bool ended = child.waitForFinished(timeoutMs);
  // Read before any kill, so a run that timed out still hands over what it printed up to then.
  run.output = child.readAll();
  // A crash counts as ended but not as a normal exit, so exitCode keeps its -1, as it does after a
  // timeout.
  if (ended && child.exitStatus() == QProcess::NormalExit) run.exitCode = child.exitCode();
  if (!ended) {
    child.kill();
    child.waitForFinished();
  }
  return run;
}

WindowManager::WindowManager(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  _manager.setProcessEnvironment(env);
  _manager.setProcessChannelMode(QProcess::MergedChannels);
  _manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  if (!_manager.waitForStarted(10'000)) return;
  xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
  // xcb_connect returns an object even when it fails, and that object must be disconnected too.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  static const char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
  // The length leaves out the terminating zero. Passing 0 for only-if-exists creates the atom when
  // the window manager has not named it yet, so the loop can ask for it from the start.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kCheck - 1, kCheck), nullptr);
  QDeadlineTimer deadline(20'000);
  while (atom && !deadline.hasExpired() && _manager.state() == QProcess::Running) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // A property not set yet still gives a reply, with a length of zero, so the length decides and
    // not the reply alone.
    const bool announced = property && xcb_get_property_value_length(property) > 0;
    free(property);
    if (announced) {
      _ready = true;
      break;
    }
    QThread::msleep(50);
  }
  free(atom);
  xcb_disconnect(connection);
}

WindowManager::~WindowManager() { stop(_manager); }

XWindowWatch::XWindowWatch(const QString& display, unsigned int window) : _window(window) {
  xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  // Event masks are kept per client, so selecting here leaves the program's own selection on its
  // window alone.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_void_cookie_t selected = xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask);
  // The checked request waits for the server's verdict, so a window id that does not exist ends
  // here with ready() false.
  if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
    free(error);
    xcb_disconnect(connection);
    return;
  }
  static const char kExtents[] = "_NET_FRAME_EXTENTS";
  if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, sizeof kExtents - 1, kExtents), nullptr)) {
    _extentsAtom = atom->atom;
    free(atom);
  }
  // Asked after the events are selected: a window mapped earlier shows in this state, and one
  // mapped later sends an event, so neither case is missed.
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
  _mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  free(attributes);
  // Set last, so the early returns above leave it null and the other methods answer with nothing.
  _connection = connection;
}

XWindowWatch::~XWindowWatch() {
  if (_connection) xcb_disconnect(_connection);
}

void XWindowWatch::poll() {
  if (!_connection) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
    // The top bit marks an event sent by another client. Clearing it turns 0x92 into 0x12, so a
    // sent unmap is counted like the server's own.
    switch (event->response_type & ~0x80) {
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == _window) _mapped = true;
        break;
      case XCB_UNMAP_NOTIFY:
        // _mapped stays true once set, so it means "has been mapped" rather than "is showing".
        // Unmaps before the first map are left out.
        if (_mapped && reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == _window) ++_unmaps;
        break;
      case XCB_DESTROY_NOTIFY:
        if (_mapped && reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == _window) ++_destroys;
        break;
      default:
        break;
    }
    free(event);
  }
}

QList<int> XWindowWatch::frameExtents() {
  if (!_connection || !_extentsAtom) return {};
  xcb_get_property_reply_t* property = xcb_get_property_reply(
      _connection, xcb_get_property(_connection, 0, _window, _extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  QList<int> extents;
  // The length is in bytes: four 32-bit values make 16. A missing or shorter property leaves the
  // list empty.
  if (property && xcb_get_property_value_length(property) == 16) {
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property));
    for (int i = 0; i < 4; ++i) extents.append(int(values[i]));
  }
  free(property);
  // Four zeros mean no visible frame and are reported like a missing property; 1, 1, 22, 1 is kept
  // because one non-zero value is enough.
  if (std::all_of(extents.begin(), extents.end(), [](int v) { return v == 0; })) extents.clear();
  return extents;
}

QPoint XWindowWatch::screenPosition() {
  if (!_connection) return {};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
  // Translates the window's own corner into root coordinates. Its plain geometry would be relative
  // to its parent, which is the frame once a window manager has reparented it.
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      _connection, xcb_translate_coordinates(_connection, _window, root, 0, 0), nullptr);
  // A failed request gives (0, 0), the same answer as a window in the screen's top left corner.
  const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
  free(reply);
  return at;
}

}  // namespace kv::test
