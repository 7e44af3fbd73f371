#pragma once

// How long the UI thread's event loop went without turning while a probe lives.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kv::bench {

// The processor time of the calling thread, in milliseconds.
inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The longest gap between two turns of the event loop while it lives, and the longest processor time the loop's
// thread spent between two turns.
class SliceProbe {
 public:
  SliceProbe() {
    last_ = std::chrono::steady_clock::now();
    lastCpu_ = threadCpuMs();
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      const double cpu = threadCpuMs();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      busiest_ = std::max(busiest_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    timer_.start();
  }
  double longestMs() const { return longest_; }
  double busiestMs() const { return busiest_; }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point last_;
  double lastCpu_ = 0;
  double longest_ = 0;
  double busiest_ = 0;
};

}  // namespace kv::bench
