/*
 * Decides whether and how long to wait after a busy answer. The retry loop in the header passes
 * the Retry-After text through parseRetryAfter to delayBeforeRetry and gives up when that returns
 * none.
 */
#include "app/services/cloud/cloud_request_policy.h"

#include <QDateTime>
#include <QRegularExpression>

#include <random>

#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

namespace kv {

namespace {

std::mt19937& jitterSource() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

bool CloudRequestPolicy::isBusy(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<qint64> CloudRequestPolicy::delayBeforeRetry(int attempt, std::optional<qint64> retryAfterMs) {
  if (attempt >= kMaxAttempts) return std::nullopt;
  if (retryAfterMs) {
    // A Retry-After of 25 s gives none, so the caller gets the busy answer back at once.
    if (*retryAfterMs > kMaxPauseMs) return std::nullopt;
    return *retryAfterMs;
  }
  std::uniform_int_distribution<int> jitter(0, 249);
  // Attempt 1 waits 1000 to 1249 ms and attempt 2 waits 2000 to 2249 ms. The attempt must be at
  // least 1, or the shift would be negative.
  const qint64 pause = (qint64{1000} << (attempt - 1)) + jitter(jitterSource());
  return std::min(pause, kMaxPauseMs);
}

std::optional<qint64> CloudRequestPolicy::parseRetryAfter(const std::optional<QString>& value, std::int64_t nowMs) {
  if (!value) return std::nullopt;
  const QString text = value->trimmed();
  static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,12}$"));
  // "120" gives 120000 and "-5" gives 0. Twelve digits at most keep the product within 64 bits.
  if (whole.match(text).hasMatch()) return std::max<qint64>(0, text.toLongLong()) * 1000;
  const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
  if (!date.isValid()) return std::nullopt;
  return std::max<qint64>(0, date.toMSecsSinceEpoch() - nowMs);
}

QCoro::Task<> CloudRequestPolicy::defaultSleep(qint64 ms) {
  auto timers = rootScope().readShared(timerFactoryProvider);
  co_await delay(*timers, ms);
}

std::int64_t CloudRequestPolicy::currentTimeMs() { return rootScope().read(clockProvider).nowMs(); }

}  // namespace kv
