#pragma once

// Retries for cloud servers that answer "busy": at most three attempts, a Retry-After of up to 20 s is obeyed
// exactly, longer ones are not waited for, and without one the pause doubles from 1 s with a little jitter.

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/log/log.h"

namespace kv {

using CloudSleep = std::function<QCoro::Task<>(qint64 ms)>;

class CloudRequestPolicy {
 public:
  CloudRequestPolicy() = delete;

  static constexpr int kMaxAttempts = 3;
  static constexpr qint64 kMaxPauseMs = 20'000;

  static bool isBusy(int status);
  // The pause after the busy answer of `attempt` (1-based), or none when no further attempt is made.
  static std::optional<qint64> delayBeforeRetry(int attempt, std::optional<qint64> retryAfterMs = std::nullopt);
  // Seconds or an HTTP date, against the wall clock `nowMs`; none for no value or one that is neither.
  static std::optional<qint64> parseRetryAfter(const std::optional<QString>& value, std::int64_t nowMs);
  // Waits on the process's timers.
  static QCoro::Task<> defaultSleep(qint64 ms);

  template <typename Response>
  static QCoro::Task<Response> retryBusyServer(std::function<QCoro::Task<Response>()> request, QString label,
                                               std::function<std::optional<QString>(const Response&)> retryAfter,
                                               std::function<int(const Response&)> status,
                                               std::function<QCoro::Task<>(Response&)> discard = {},
                                               CloudSleep sleep = {}, std::function<std::int64_t()> now = {}) {
    for (int attempt = 1;; ++attempt) {
      auto pending = request();
      Response response = co_await std::move(pending);
      const int code = status(response);
      if (!isBusy(code)) co_return response;
      const std::optional<qint64> pause =
          delayBeforeRetry(attempt, parseRetryAfter(retryAfter(response), now ? now() : currentTimeMs()));
      if (!pause) co_return response;
      log::print(label + QStringLiteral(": server answered %1, attempt %2/%3, retrying in %4 ms")
                             .arg(code)
                             .arg(attempt)
                             .arg(kMaxAttempts)
                             .arg(*pause));
      if (discard) {
        auto drained = discard(response);
        co_await std::move(drained);
      }
      auto waiting = sleep ? sleep(*pause) : defaultSleep(*pause);
      co_await std::move(waiting);
    }
  }

 private:
  static std::int64_t currentTimeMs();
};

}  // namespace kv
