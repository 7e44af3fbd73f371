#include "platform/storage/secret_service_protector.h"
#include "platform/crypto/secure_bytes.h"

#include "platform/crypto/base64.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace kv {

namespace {

// Awaits one keychain job. The job is started only after the wait is connected, so an answer given at once is
// not missed, and the coroutine resumes from the event loop rather than from inside the job's own signal.
struct JobAwaiter {
  QKeychain::Job* job;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    QObject::connect(
        job, &QKeychain::Job::finished, job,
        [handle](QKeychain::Job*) {
          QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
        },
        Qt::SingleShotConnection);
    job->start();
  }
  void await_resume() const noexcept {}
};

QString describe(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return QStringLiteral("NoError");
    case QKeychain::EntryNotFound:
      return QStringLiteral("EntryNotFound");
    case QKeychain::CouldNotDeleteEntry:
      return QStringLiteral("CouldNotDeleteEntry");
    case QKeychain::AccessDeniedByUser:
      return QStringLiteral("AccessDeniedByUser");
    case QKeychain::AccessDenied:
      return QStringLiteral("AccessDenied");
    case QKeychain::NoBackendAvailable:
      return QStringLiteral("NoBackendAvailable");
    case QKeychain::NotImplemented:
      return QStringLiteral("NotImplemented");
    case QKeychain::OtherError:
      break;
  }
  return QStringLiteral("OtherError");
}

}  // namespace

SecretServiceProtector::SecretServiceProtector(QString service) : _service(std::move(service)) {}

QCoro::Task<SecureBytes> SecretServiceProtector::readKey() {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(QString::fromLatin1(kKeyEntry));
  co_await JobAwaiter{job.get()};
  if (job->error() == QKeychain::EntryNotFound) co_return SecureBytes();
  if (job->error() != QKeychain::NoError) throw KeyStoreUnavailableException(describe(job->error()));
  QString encoded = job->textData();
  std::optional<SecureBytes> key = crypto::fromBase64(QStringView(encoded));
  wipe(encoded);
  // A stored entry that is not a key of ours is kept as it is: it is not ours to replace.
  if (!key) throw KeyStoreUnavailableException(QStringLiteral("stored key unreadable"));
  co_return std::move(*key);
}

QCoro::Task<> SecretServiceProtector::storeKey(SecureBytes key) {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(QString::fromLatin1(kKeyEntry));
  QString encoded = crypto::toBase64(key);
  job->setTextData(encoded);
  wipe(encoded);
  co_await JobAwaiter{job.get()};
  if (job->error() != QKeychain::NoError) throw KeyStoreUnavailableException(describe(job->error()));
}

}  // namespace kv
