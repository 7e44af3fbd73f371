#include "platform/core/huge_pages.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

#ifdef __linux__
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kv {

void adviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

std::optional<std::string> hugePageHeapTunables(const char* current, std::string_view mode) {
  constexpr std::string_view kSetting = "glibc.malloc.hugetlb";
  const bool offered =
      mode.find("[always]") != std::string_view::npos || mode.find("[madvise]") != std::string_view::npos;
  if (!offered) return std::nullopt;
  const std::string_view now = current != nullptr ? std::string_view(current) : std::string_view();
  if (now.find(kSetting) != std::string_view::npos) return std::nullopt;
  std::string next(now);
  if (!next.empty()) next += ':';
  next += kSetting;
  next += "=1";
  return next;
}

void startWithHugePageHeaps(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  constexpr const char* kName = "GLIBC_TUNABLES";
  // A privileged start has its tunables taken away by the C library: it would only start again and again.
  if (getauxval(AT_SECURE) != 0) return;
  std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(modeFile, mode);
  const char* current = std::getenv(kName);
  const std::optional<std::string> previous = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
  const std::optional<std::string> next = hugePageHeapTunables(current, mode);
  if (!next || setenv(kName, next->c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // The new start failed: this one goes on as it was.
  if (previous) {
    setenv(kName, previous->c_str(), 1);
  } else {
    unsetenv(kName);
  }
#else
  static_cast<void>(argv);
#endif
}

}  // namespace kv
