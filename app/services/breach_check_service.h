#pragma once

// How often a password occurs in the Pwned Passwords breach database, by the k-anonymity range model: only the
// first five hexadecimal characters of the password's SHA-1 digest leave the machine; the rest is matched here.

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QUrl>

#include <stdexcept>

class QNetworkAccessManager;

namespace kv {

class TimerFactory;

// A range request that failed: a status other than 200, the time limit, or the network.
class BreachCheckHttpException : public std::runtime_error {
 public:
  explicit BreachCheckHttpException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class BreachCheckService {
 public:
  static inline const QString kDefaultBaseUrl = QStringLiteral("https://api.pwnedpasswords.com");
  static inline const QByteArray kUserAgent = QByteArrayLiteral("Kestravin-ZeroKnowledge-SecurityCheck");
  static constexpr qint64 kTimeLimitMs = 8000;

  // baseUrl: scheme, host and optional port of the range interface; "/range/<prefix>" is appended.
  explicit BreachCheckService(TimerFactory& timers, QUrl baseUrl = QUrl(kDefaultBaseUrl));

  // 0 for an empty password (no request) and for one the database does not hold. Throws
  // BreachCheckHttpException when the range request fails; nothing is cached then.
  QCoro::Task<int> checkPasswordBreachCount(QString password, QNetworkAccessManager& client);

  static QString _bytesToUpperHex(const QByteArray& bytes);
  // Remainder (upper case) -> count, from a range answer; unusable lines and counts below 1 are skipped.
  static QHash<QString, int> parseRangeBody(const QByteArray& body);

 private:
  QCoro::Task<QHash<QString, int>> fetchRange(QString prefix, QNetworkAccessManager& client);

  TimerFactory& timers_;
  QUrl baseUrl_;
  QHash<QString, QHash<QString, int>> cache_;
};

}  // namespace kv
