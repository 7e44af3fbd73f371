#pragma once

#include <QtGlobal>

namespace kv {

// The source of time for everything that decides by time (auto-lock, throttles, time stamps). Code asks an
// injected clock instead of the system, so tests move time without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock milliseconds since the Unix epoch. Can jump in either direction when the system clock is set;
  // use it for stored time stamps, never to measure how long something took.
  virtual qint64 nowMs() const = 0;

  // Milliseconds on a monotonic clock that keeps counting while the machine is suspended. Only differences
  // mean anything; use it for time-outs that must survive a suspend ("locked after five idle minutes").
  virtual qint64 monotonicMs() const = 0;
};

// The real clock: the system time and CLOCK_BOOTTIME.
class SystemClock final : public Clock {
 public:
  qint64 nowMs() const override;
  qint64 monotonicMs() const override;
};

}  // namespace kv
