#pragma once

// Peak resident memory of the benchmark process (Linux): reset the peak, then read it and the current size.

#include "platform/core/heap_trim.h"

#include <fstream>
#include <string>

namespace kv::bench {

// Freed memory goes back to the system first: pages the allocator kept from earlier work would otherwise be reused
// unseen, and the next peak would read too low.
inline void resetPeak() {
  releaseFreedHeapPages();
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A line of /proc/self/status in KiB, such as "VmRSS:" or "VmHWM:"; -1 when it is missing.
inline long long residentKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
  }
  return -1;
}

}  // namespace kv::bench
