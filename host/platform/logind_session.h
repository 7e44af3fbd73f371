#pragma once

// Session lock, unlock and suspend from systemd-logind. The session object's Lock and Unlock signals and the
// manager's PrepareForSleep signal arrive only from the bus name "org.freedesktop.login1", so another
// program on the bus cannot fake them. While running, a "delay" sleep inhibitor gives the vault time to lock
// before the machine sleeps; it is released right after the lock was asked for and taken again on resume.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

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

 Q_SIGNALS:
  void sessionLocked();
  void sessionUnlocked();
  void suspending();
  void resumed();

  // QtDBus delivers bus signals to slots named by their signature only.
 private Q_SLOTS:
  void onLock();
  void onUnlock();
  void onPrepareForSleep(bool start);

 private:
  void takeSleepInhibitor();
  void releaseSleepInhibitor();

  QDBusConnection _bus;
  QString _sessionPath;
  QDBusUnixFileDescriptor _inhibitor;
  bool _started = false;
};

}  // namespace kv::host
