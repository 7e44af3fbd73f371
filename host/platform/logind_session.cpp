/*
 * Follows the login session over the system's D-Bus service logind and turns its lock, sleep and
 * shutdown messages into Qt signals. start finds the session, connects the slots and takes two
 * delay inhibitors, which make logind wait for a limited time before it sleeps or shuts down. Lock
 * signals and the LockedHint property meet in setLocked, which keeps the last known state in
 * _locked. The sleep inhibitor is given up on each suspend and taken again on resume.
 */
#include "host/platform/logind_session.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QMetaObject>

#include "host/core/host_log.h"

namespace kv::host {

namespace {

const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

QString service() { return QString::fromLatin1(LogindSession::kService); }

}  // namespace

LogindSession::LogindSession(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {}

LogindSession::~LogindSession() = default;

bool LogindSession::start() {
  // _started is set only after the session was found, so a call that failed earlier can be
  // repeated.
  if (_started) return true;
  if (!_bus.isConnected()) {
    HostLog("session: no bus for logind");
    return false;
  }
  QDBusMessage byPid = QDBusMessage::createMethodCall(service(), kManagerPath, kManagerInterface,
                                                      QStringLiteral("GetSessionByPID"));
  // logind expects an unsigned 32-bit number here; a plain pid_t would be sent as a signed one and
  // not match the method's signature.
  byPid << static_cast<uint>(::getpid());
  // Blocks the calling thread for up to 5 seconds, as do the other calls to logind here.
  QDBusReply<QDBusObjectPath> session = _bus.call(byPid, QDBus::Block, 5000);
  if (!session.isValid()) {
    // Started outside a session of its own (from a service manager, say): the caller's session.
    QDBusMessage byId = QDBusMessage::createMethodCall(service(), kManagerPath, kManagerInterface,
                                                       QStringLiteral("GetSession"));
    byId << QStringLiteral("auto");
    session = _bus.call(byId, QDBus::Block, 5000);
  }
  if (!session.isValid()) {
    HostLog("session: logind session not found");
    return false;
  }
  _sessionPath = session.value().path();
  // Lock and Unlock come from the session's own object, sleep and shutdown from the manager. Slots
  // are named by text and matched at run time, so renaming one or changing its parameters makes
  // connect fail instead of the build.
  const bool lock =
      _bus.connect(service(), _sessionPath, kSessionInterface, QStringLiteral("Lock"), this, SLOT(onLock()));
  const bool unlock = _bus.connect(service(), _sessionPath, kSessionInterface, QStringLiteral("Unlock"), this,
                                   SLOT(onUnlock()));
  const bool sleep = _bus.connect(service(), kManagerPath, kManagerInterface,
                                  QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  const bool shutdown = _bus.connect(service(), kManagerPath, kManagerInterface,
                                     QStringLiteral("PrepareForShutdown"), this, SLOT(onPrepareForShutdown(bool)));
  const bool hint = _bus.connect(service(), _sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), this,
                                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  HostLog("session: logind signals lock=%d unlock=%d sleep=%d shutdown=%d hint=%d", lock ? 1 : 0, unlock ? 1 : 0,
          sleep ? 1 : 0, shutdown ? 1 : 0, hint ? 1 : 0);
  _started = true;
  _shutdownInhibitor = takeInhibitor("shutdown", "Locking the vault and saving");
  takeSleepInhibitor();
  // Shutdown and the hint are left out of the answer; their failure shows only in the log.
  return lock && unlock && sleep;
}

// The returned descriptor is the lock itself: logind holds back the event until its last copy is
// closed or the allowed delay runs out. On failure the result is invalid and the program carries
// on without a delay.
QDBusUnixFileDescriptor LogindSession::takeInhibitor(const char* what, const char* why) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service(), kManagerPath, kManagerInterface, QStringLiteral("Inhibit"));
  // Inhibit takes what, who, why and mode in this order. "delay" only postpones the event, where
  // "block" would forbid it.
  call << QString::fromLatin1(what) << QStringLiteral("Kestravin") << QString::fromLatin1(why)
       << QStringLiteral("delay");
  QDBusReply<QDBusUnixFileDescriptor> reply = _bus.call(call, QDBus::Block, 5000);
  if (reply.isValid() && reply.value().isValid()) return reply.value();
  HostLog("session: %s inhibitor not taken", what);
  return {};
}

void LogindSession::takeSleepInhibitor() {
  // Keeps a lock that is already held, so repeated calls do not ask logind again.
  if (!_inhibitor.isValid()) _inhibitor = takeInhibitor("sleep", "Locking the vault");
}

// Replacing the descriptor closes it, which is what tells logind to go on.
void LogindSession::releaseSleepInhibitor() { _inhibitor = QDBusUnixFileDescriptor(); }

// Emits even when the state is unchanged, so receivers must cope with two locks in a row.
void LogindSession::setLocked(bool locked) {
  _locked = locked;
  if (locked) {
    Q_EMIT sessionLocked();
  } else {
    Q_EMIT sessionUnlocked();
  }
}

// Lock and Unlock are requests and always count; the hint only reports a change the signals did not.
void LogindSession::onLock() { setLocked(true); }

void LogindSession::onUnlock() { setLocked(false); }

void LogindSession::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
  if (interface != kSessionInterface) return;
  const auto hint = changed.constFind(QStringLiteral("LockedHint"));
  // The message lists only the properties that changed, so the hint is often absent.
  if (hint == changed.constEnd() || hint->typeId() != QMetaType::Bool) return;
  // After a Lock signal _locked is already true, so a following hint of true emits nothing; a hint
  // without any signal still locks.
  if (hint->toBool() != _locked) setLocked(hint->toBool());
}

void LogindSession::onPrepareForShutdown(bool start) {
  if (start) {
    HostLog("session: the system is shutting down");
    Q_EMIT shuttingDown();
  } else if (!_shutdownInhibitor.isValid()) {
    _shutdownInhibitor = takeInhibitor("shutdown", "Locking the vault and saving");
  }
}

void LogindSession::onPrepareForSleep(bool start) {
  if (start) {
    // Emitted before the release is queued, so directly connected receivers finish while the sleep
    // is still held back.
    Q_EMIT suspending();
    // The lock request is on its way; let it go out before the machine may sleep.
    QMetaObject::invokeMethod(
        this, [this] { releaseSleepInhibitor(); }, Qt::QueuedConnection);
  } else {
    // Taken before resumed is emitted, so a new suspend is already delayed while receivers react.
    takeSleepInhibitor();
    Q_EMIT resumed();
  }
}

}  // namespace kv::host
