// The protector against a real Secret Service: a private session bus with gnome-keyring, started and stopped
// here, so the test needs nothing from the machine's own session.
#include "platform/storage/secret_service_protector.h"
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kv {
namespace {

template <typename T>
struct Result {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Result<T>> out) {
  try {
    out->value.emplace(co_await task);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Waits for a Secret Service call, bounded: a keyring that stops answering fails the test instead of hanging.
template <typename T>
T await(QCoro::Task<T> task) {
  auto out = std::make_shared<Result<T>>();
  settle(std::move(task), out);
  QDeadlineTimer deadline(30000);
  while (!out->done && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  if (!out->done) throw std::runtime_error("Secret Service did not answer");
  if (out->error) std::rethrow_exception(out->error);
  return std::move(*out->value);
}

// A session bus without service activation, and gnome-keyring on it, unlocked with an empty password.
class PrivateSecretService {
 public:
  // Empty when everything started, else what failed.
  QString start() {
    if (QString failed = _bus.start(); !failed.isEmpty()) return failed;
    _address = _bus.address();
    const QByteArray address = _address.toLocal8Bit();
    // Every later connection of this process (QtKeychain's included) goes to the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection connection =
        QDBusConnection::connectToBus(_address, QStringLiteral("kv-secret-service-watch"));
    if (!connection.isConnected()) return QStringLiteral("private bus not reachable");
    QDBusServiceWatcher watcher(QStringLiteral("org.freedesktop.secrets"), connection,
                                QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    _keyring.setProcessEnvironment(env);
    _keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_keyring.waitForStarted(10000)) return QStringLiteral("gnome-keyring-daemon did not start");
    // An empty password line; the keyring then creates and unlocks its default collection.
    _keyring.write("\n");
    _keyring.closeWriteChannel();
    const bool up = connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) ||
                    registered.wait(15000);
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-secret-service-watch"));
    if (!up) return QStringLiteral("gnome-keyring-daemon did not join the bus");
    return QString();
  }

  ~PrivateSecretService() {
    stopKeyring();
  }

  // Locks the default collection, as a screen lock or the user would. Empty when it worked.
  QString lockDefaultCollection() {
    QDBusConnection connection = QDBusConnection::connectToBus(_address, QStringLiteral("kv-secret-service-lock"));
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service"), connection);
    const QDBusMessage reply = service.call(
        QStringLiteral("Lock"),
        QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")}));
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-secret-service-lock"));
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
  }

  // The bus stays; the Secret Service on it is gone.
  void stopKeyring() { stop(_keyring); }

 private:
  static void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }

  test::PrivateBus _bus;
  QProcess _keyring;
  QString _address;
};

class SecretServiceProtectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new PrivateSecretService;
    failure = service->start();
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  // dbus-daemon and gnome-keyring come with scripts/install-deps.sh: a missing one is a failure, never a skip.
  void SetUp() override { ASSERT_TRUE(failure.isEmpty()) << "private Secret Service: " << failure.toStdString(); }

  static PrivateSecretService* service;
  static QString failure;
};

PrivateSecretService* SecretServiceProtectorTest::service = nullptr;
QString SecretServiceProtectorTest::failure;

TEST_F(SecretServiceProtectorTest, KeepsItsKeyInTheSecretServiceAcrossInstances) {
  const QString name =
      QStringLiteral("Kestravin test ") + QString::number(QCoreApplication::applicationPid());
  SecretServiceProtector first(name);
  const QByteArray blob = await(first.protect(SecureBytes(QByteArray("{\"k\":\"v\"}"))));
  EXPECT_EQ(KeyFileBlobCodec::blobShape(blob), KeyFileBlobShape::whole);

  // A new instance, as after a restart, finds the same key there.
  SecretServiceProtector second(name);
  EXPECT_EQ(await(second.unprotect(blob)).toByteArray(), QByteArray("{\"k\":\"v\"}"));
  const QByteArray again = await(second.protect(SecureBytes(QByteArray("{}"))));
  EXPECT_EQ(again.mid(5, KeyFileBlobCodec::kKeyIdSize), blob.mid(5, KeyFileBlobCodec::kKeyIdSize));

  // Under a service name with no key stored, the same file cannot be opened now, and is not damaged.
  SecretServiceProtector elsewhere(name + QStringLiteral(" other"));
  try {
    await(elsewhere.unprotect(blob));
    ADD_FAILURE() << "opened without its key";
  } catch (const SecureBlobOpenException& e) {
    EXPECT_FALSE(e.damaged()) << e.what();
  }
  QByteArray tampered = blob;
  tampered[tampered.size() - 1] = static_cast<char>(tampered[tampered.size() - 1] ^ 1);
  try {
    await(second.unprotect(tampered));
    ADD_FAILURE() << "opened a tampered file";
  } catch (const SecureBlobOpenException& e) {
    EXPECT_TRUE(e.damaged()) << e.what();
  }
}

TEST_F(SecretServiceProtectorTest, ALockedOrUnreachableSecretServiceMeansNotNow) {
  const QString name =
      QStringLiteral("Kestravin test ") + QString::number(QCoreApplication::applicationPid());
  SecretServiceProtector protector(name);
  const QByteArray blob = await(protector.protect(SecureBytes(QByteArray("{}"))));

  ASSERT_EQ(service->lockDefaultCollection(), QString());
  try {
    await(protector.unprotect(blob));
    ADD_FAILURE() << "opened from a locked keyring";
  } catch (const SecureBlobOpenException& e) {
    EXPECT_FALSE(e.damaged()) << e.what();
  }

  service->stopKeyring();
  try {
    await(protector.unprotect(blob));
    ADD_FAILURE() << "opened without a Secret Service";
  } catch (const SecureBlobOpenException& e) {
    EXPECT_FALSE(e.damaged()) << e.what();
  }
  // No key can be had, so nothing is sealed: there is no form of the key file without its key.
  EXPECT_THROW(await(protector.protect(SecureBytes(QByteArray("{}")))), KeyFileProtectException);
}

}  // namespace
}  // namespace kv
