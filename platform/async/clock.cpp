#include "platform/async/clock.h"

#include <QDateTime>

#include <time.h>

namespace kv {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

qint64 SystemClock::monotonicMs() const {
  timespec ts{};
  // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC, includes the time spent suspended.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kv
