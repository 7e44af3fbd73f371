#include "tests/app/auth_e2e/desktop_session.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <dlfcn.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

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
  if (id != 0) out.append({id, properties.value(QStringLiteral("label")).toString()});
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    readLayout(child.variant().value<QDBusArgument>(), out);
  }
  argument.endArray();
  argument.endStructure();
}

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
  _daemon.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!_daemon.waitForStarted(10'000)) return;
  QDeadlineTimer deadline(10'000);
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
  _daemon.waitForBytesWritten(5'000);
  _daemon.closeWriteChannel();
  QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("kv-keyring-probe"));
  QDeadlineTimer deadline(20'000);
  while (!deadline.hasExpired() && _daemon.state() == QProcess::Running) {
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
  _listening = _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties) &&
               _bus.registerService(QString::fromLatin1(kWatcherService));
}

TrayPanel::~TrayPanel() { QDBusConnection::disconnectFromBus(QStringLiteral("kv-tray-panel")); }

void TrayPanel::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
  // A name or a path: an icon named by its path lives at the caller's own name.
  const QString name = service.startsWith(u'/') ? message.service() : service;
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
  const QDBusMessage reply = _bus.call(get, QDBus::Block, 5'000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

void TrayPanel::openMenu() {
  const QString path = menuPath();
  if (path.isEmpty()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                     QStringLiteral("AboutToShow"));
  call << 0;
  _bus.call(call, QDBus::Block, 5'000);
}

QList<TrayPanel::Entry> TrayPanel::entries() {
  const QString path = menuPath();
  if (path.isEmpty()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                     QStringLiteral("GetLayout"));
  call << 0 << -1 << QStringList{QStringLiteral("label")};
  const QDBusMessage reply = _bus.call(call, QDBus::Block, 5'000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return {};
  QList<std::pair<int, QString>> found;
  readLayout(reply.arguments().at(1).value<QDBusArgument>(), found);
  QList<Entry> out;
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
  for (const Entry& entry : entries()) {
    if (entry.label != label) continue;
    QDBusMessage call = QDBusMessage::createMethodCall(_items.last(), path, QString::fromLatin1(kMenuInterface),
                                                       QStringLiteral("Event"));
    call << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return _bus.call(call, QDBus::Block, 5'000).type() == QDBusMessage::ReplyMessage;
  }
  return false;
}

LoginManager::LoginManager(const QString& busAddress)
    : _bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("kv-login-manager"))) {
  _listening = _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               _bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

LoginManager::~LoginManager() { QDBusConnection::disconnectFromBus(QStringLiteral("kv-login-manager")); }

QDBusObjectPath LoginManager::GetSessionByPID(uint) {
  return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1"));
}

QDBusObjectPath LoginManager::GetSession(const QString& id) { return GetSessionByPID(id.toUInt()); }

QDBusUnixFileDescriptor LoginManager::Inhibit(const QString&, const QString&, const QString&, const QString&) {
  // The lock is held while the caller keeps its end open.
  int ends[2];
  if (::pipe(ends) != 0) return {};
  QDBusUnixFileDescriptor lock(ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);
  return lock;
}

XServer::XServer() {
  // The server names its display on standard output once it takes connections.
  _server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  if (!_server.waitForStarted(10'000)) return;
  QDeadlineTimer deadline(20'000);
  while (!_server.canReadLine() && !deadline.hasExpired() && _server.state() == QProcess::Running) {
    _server.waitForReadyRead(100);
  }
  const QByteArray number = _server.readLine().trimmed();
  if (!number.isEmpty()) _display = QLatin1Char(':') + QString::fromLatin1(number);
}

XServer::~XServer() { stop(_server); }

namespace {

template <typename F>
F symbol(void* library, const char* name) {
  return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

}  // namespace

XKeyboard::XKeyboard(const QString& display) {
  // Loaded here: the test extension's library comes without its development files.
  _x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  _xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  const auto open = symbol<decltype(&XOpenDisplay)>(_x11, "XOpenDisplay");
  if (open && _xtest) _display = open(display.toLatin1().constData());
}

XKeyboard::~XKeyboard() {
  if (_display) symbol<decltype(&XCloseDisplay)>(_x11, "XCloseDisplay")(_display);
  if (_xtest) dlclose(_xtest);
  if (_x11) dlclose(_x11);
}

void XKeyboard::pointAt(int x, int y) {
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  symbol<Motion>(_xtest, "XTestFakeMotionEvent")(_display, 0, x, y, 0);
  symbol<decltype(&XFlush)>(_x11, "XFlush")(_display);
}

void XKeyboard::key(unsigned long keysym) {
  using Key = int (*)(Display*, unsigned int, int, unsigned long);
  const auto fake = symbol<Key>(_xtest, "XTestFakeKeyEvent");
  const auto toCode = symbol<decltype(&XKeysymToKeycode)>(_x11, "XKeysymToKeycode");
  using ToSym = KeySym (*)(Display*, KeyCode, int);
  const auto toSym = symbol<ToSym>(_x11, "XKeycodeToKeysym");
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

}  // namespace kv::test
