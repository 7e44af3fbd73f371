#pragma once

// Session lock, unlock, suspend and shutdown from systemd-logind. The session object's Lock and Unlock
// signals, its LockedHint property and the manager's PrepareForSleep and PrepareForShutdown signals arrive
// only from the bus name "org.freedesktop.login1", so another program on the bus cannot fake them. While
// running, a "delay" sleep inhibitor gives the vault time to lock before the machine sleeps (released right
// after the lock was asked for, taken again on resume), and a "delay" shutdown inhibitor gives the quit time
// to lock and save; it goes with the process.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kv::host {

class LogindSession : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.login1";

  // `bus` is the system bus in the program, a private bus in tests.
  explicit LogindSession(QDBusConnection bus, QObject* parent = nullptr);
  ~LogindSession() override;

  // Finds this process's session and subscribes to its signals. False when logind cannot be reached; the
  // session events then never change.
  bool start();

  const QString& sessionPath() const { return _sessionPath; }
  bool holdsSleepInhibitor() const { return _inhibitor.isValid(); }
  bool holdsShutdownInhibitor() const { return _shutdownInhibitor.isValid(); }

 Q_SIGNALS:
  // On each Lock and Unlock signal, and when LockedHint changes to a state those did not report.
  void sessionLocked();
  void sessionUnlocked();
  void suspending();
  void resumed();
  // The machine is about to power off or reboot.
  void shuttingDown();

  // QtDBus delivers bus signals to slots named by their signature only.
 private Q_SLOTS:
  void onLock();
  void onUnlock();
  void onPrepareForSleep(bool start);
  void onPrepareForShutdown(bool start);
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  QDBusUnixFileDescriptor takeInhibitor(const char* what, const char* why);
  void takeSleepInhibitor();
  void releaseSleepInhibitor();
  void setLocked(bool locked);

  QDBusConnection _bus;
  QString _sessionPath;
  QDBusUnixFileDescriptor _inhibitor;
  QDBusUnixFileDescriptor _shutdownInhibitor;
  bool _started = false;
  bool _locked = false;
};

}  // namespace kv::host
