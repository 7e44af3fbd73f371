/*
 * Turns a password into 40 upper-case hexadecimal digits, asks the range interface for the group
 * named by the first 5 and looks up the other 35 in the answer. checkPasswordBreachCount goes to
 * cache_ first and on a miss awaits fetchRange, whose parsed table is then kept under the prefix
 * for the life of the service. The password's intermediate forms are wiped as soon as the next
 * form exists.
 */
#include "app/services/breach_check_service.h"
#include "platform/crypto/secure_bytes.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <openssl/crypto.h>

#include <limits>
#include <memory>

#include "platform/async/timer.h"
#include "platform/crypto/hash.h"

namespace kv {

BreachCheckService::BreachCheckService(TimerFactory& timers, QUrl baseUrl)
    : timers_(timers), baseUrl_(std::move(baseUrl)) {}

QString BreachCheckService::_bytesToUpperHex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex()).toUpper();
}

QCoro::Task<QHash<QString, int>> BreachCheckService::fetchRange(QString prefix, QNetworkAccessManager& client) {
  QUrl url = baseUrl_;
  // Trailing slashes go first, so a base path of "/" and the prefix "ABCDE" give "/range/ABCDE"
  // and not "//range/ABCDE".
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/range/") + prefix);
  QNetworkRequest request(url);
  // Asks for padded answers, which hide the true number of matches from someone watching their
  // size. The padding lines have the count 0, and parseRangeBody drops them.
  request.setRawHeader("Add-Padding", "true");
  request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);

  // The reply is freed through deleteLater on every way out, exceptions included, because a
  // QNetworkReply must not be deleted directly while its signals are being delivered.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(client.get(request),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  auto timedOut = std::make_shared<bool>(false);
  QPointer<QNetworkReply> guard(reply.get());
  const std::unique_ptr<Timer> limit = timers_.startSingleShot(kTimeLimitMs, [guard, timedOut] {
    if (guard && guard->isRunning()) {
      *timedOut = true;
      guard->abort();
    }
  });
  QNetworkReply* raw = reply.get();
  if (!raw->isFinished()) co_await qCoro(raw).waitForFinished();
  limit->stop();

  // Comes before the error test: abort() also leaves an error on the reply, which would otherwise
  // be reported as a network failure.
  if (*timedOut) throw BreachCheckHttpException(QStringLiteral("HIBP Range API timed out"));
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without an HTTP answer there is no status, and the error test below decides.
  if (status.isValid()) {
    const int code = status.toInt();
    if (code != 200) throw BreachCheckHttpException(QStringLiteral("HIBP Range API returned HTTP %1").arg(code));
  }
  // Also a 200 whose body broke off.
  if (raw->error() != QNetworkReply::NoError) {
    throw BreachCheckHttpException(QStringLiteral("HIBP Range API request failed (%1)").arg(int(raw->error())));
  }
  co_return parseRangeBody(raw->readAll());
}

QCoro::Task<int> BreachCheckService::checkPasswordBreachCount(QString password, QNetworkAccessManager& client) {
  if (password.isEmpty()) co_return 0;
  QByteArray utf8 = password.toUtf8();
  wipe(password);
  const SecureBytes digest = crypto::sha1(byteView(utf8));
  wipe(utf8);
  QByteArray raw(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
  QString hex = _bytesToUpperHex(raw);
  wipe(raw);
  const QString prefix = hex.left(5);
  QString remainder = hex.mid(5);
  wipe(hex);

  auto cached = cache_.constFind(prefix);
  if (cached == cache_.constEnd()) {
    QHash<QString, int> answer;
    try {
      answer = co_await fetchRange(prefix, client);
    } catch (...) {
      wipe(remainder);
      throw;
    }
    // The iterator is set anew after the await, since another lookup may have changed cache_
    // meanwhile.
    cached = cache_.insert(prefix, std::move(answer));
  }
  // Both sides are upper case, so the match is exact; a remainder not in the table counts as 0.
  const int count = cached->value(remainder, 0);
  wipe(remainder);
  co_return count;
}

}  // namespace kv
