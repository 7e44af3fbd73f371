/*
 * Runs a dbus-daemon child process on a socket in a temporary folder and hands out connections to
 * it. start() writes the configuration, launches the daemon and reads back the address it prints.
 * address() and connect() use that stored address, so start() has to return an empty string first.
 * The destructor stops the daemon.
 */
#pragma once

// A dbus-daemon of the test's own, without service activation, so a test can play any peer on it and nothing
// reaches the machine's own session.

#include <QByteArray>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kv::test {

class PrivateBus {
 public:
  // Empty when the bus runs, else what failed.
  QString start() {
    if (!_dir.isValid()) return QStringLiteral("no temporary folder");
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("bus configuration not written");
    file.write(QByteArray(kConfig).replace("@DIR@", QFile::encodeName(_dir.path())));
    file.close();
    // Without forking, the daemon stays the very process that the destructor can terminate; its
    // address goes to standard output.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--config-file=") + config});
    if (!_daemon.waitForStarted(10000)) return QStringLiteral("dbus-daemon did not start");
    // Output may arrive in pieces, so reading goes on until the newline that ends the address, or
    // until a wait fails.
    QByteArray address;
    while (!address.contains('\n') && _daemon.waitForReadyRead(10000)) address += _daemon.readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty()) return QStringLiteral("dbus-daemon gave no address");
    _address = QString::fromLocal8Bit(address);
    return {};
  }

  ~PrivateBus() {
    if (_daemon.state() == QProcess::NotRunning) return;
    _daemon.terminate();
    if (!_daemon.waitForFinished(5000)) {
      _daemon.kill();
      _daemon.waitForFinished(5000);
    }
  }

  const QString& address() const { return _address; }
  QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(_address, name); }

 private:
  static constexpr char kConfig[] =
      R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

  // Declared before the daemon, hence destroyed after it: the folder holding the socket outlives
  // the process.
  QTemporaryDir _dir;
  QProcess _daemon;
  QString _address;
};

}  // namespace kv::test
