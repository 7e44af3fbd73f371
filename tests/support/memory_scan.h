#pragma once

// Looks through this process's writable memory, freed blocks included, for a secret's characters: what a
// memory dump or a swapped-out page would give away. The secret is handed over with each unit shifted by one,
// so neither the test nor the scan holds a copy of it; `secretFromShifted` builds the real text in place.

#include <QString>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kv::test {

// Under AddressSanitizer a freed block waits in a quarantine and is not handed out again, so a scan of the whole
// memory also finds the short-lived copies that the plain allocator reuses at once. The scans of a screen's
// whole flow hold only in the plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreedBlocksQuarantined = true;
// Poisoned: a freed block in the quarantine, the frame of a call that returned, or a red zone, which holds nothing.
inline bool inQuarantine(unsigned long address) {
  return __asan_address_is_poisoned(reinterpret_cast<const void*>(address)) != 0;
}
#else
inline constexpr bool kFreedBlocksQuarantined = false;
inline bool inQuarantine(unsigned long) { return false; }
#endif

// Where a scan looks: every writable mapping, or all of it but the freed blocks that the address sanitizer keeps
// in its quarantine. The plain allocator's freed blocks cannot be told from held ones, so there both are the same.
enum class ScanScope { everything, held };

// The text whose units are one less than `shifted`'s, made in one allocation (no growing copies left behind).
inline QString secretFromShifted(const char16_t* shifted) {
  qsizetype size = 0;
  while (shifted[size] != 0) ++size;
  QString text(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) text[i] = QChar(char16_t(shifted[i] - 1));
  return text;
}

// Whether any writable mapping holds the secret as UTF-16 or as UTF-8 (ASCII secrets only).
inline bool memoryHoldsShifted(const char16_t* shifted, ScanScope scope = ScanScope::everything) {
  size_t length = 0;
  while (shifted[length] != 0) ++length;
  if (length == 0) return false;
  constexpr size_t kChunk = size_t(1) << 20;
  // A mapping of its own, left out of the scan, so the copied bytes are never found in the buffer.
  void* mapped = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  auto* buffer = static_cast<unsigned char*>(mapped);
  const auto bufferStart = reinterpret_cast<unsigned long>(buffer);
  const int mem = open("/proc/self/mem", O_RDONLY);
  FILE* maps = std::fopen("/proc/self/maps", "r");
  bool found = false;
  // Byte `i` of the pattern: UTF-16LE (unit, 0) or UTF-8 (unit), unshifted only at the comparison.
  const auto matchesAt = [&](const unsigned char* at, size_t available, bool wide) {
    const size_t needed = wide ? length * 2 : length;
    if (available < needed) return false;
    for (size_t i = 0; i < length; ++i) {
      const unsigned unit = unsigned(shifted[i] - 1);
      if (wide) {
        if (at[2 * i] != (unit & 0xff) || at[2 * i + 1] != (unit >> 8)) return false;
      } else if (unit > 0x7f || at[i] != unit) {
        return false;
      }
    }
    return true;
  };
  char line[512];
  while (!found && mem >= 0 && maps && std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || start == bufferStart) continue;
    // A sanitizer's shadow is a reservation of terabytes, not memory anything was stored in.
    if (end - start > (1ul << 32)) continue;
    if (std::strstr(line, "[vvar") || std::strstr(line, "[vsyscall]")) continue;
    const size_t overlap = length * 2;
    for (unsigned long at = start; at < end && !found;) {
      const size_t want = std::min<unsigned long>(kChunk, end - at);
      const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const size_t size = static_cast<size_t>(got);
      // Both forms begin with the first unit's low byte; only the places that hold it are compared.
      const auto first = static_cast<unsigned char>(unsigned(shifted[0] - 1) & 0xff);
      for (const unsigned char* p = buffer; !found;) {
        p = static_cast<const unsigned char*>(std::memchr(p, first, size - static_cast<size_t>(p - buffer)));
        if (!p) break;
        const size_t i = static_cast<size_t>(p - buffer);
        found = matchesAt(p, size - i, true) || matchesAt(p, size - i, false);
        if (found && scope == ScanScope::held && inQuarantine(at + i)) found = false;
        if (++p >= buffer + size) break;
      }
      if (size < want || at + size >= end) break;
      at += size > overlap ? size - overlap : size;
    }
  }
  if (maps) std::fclose(maps);
  if (mem >= 0) close(mem);
  std::memset(buffer, 0, kChunk);
  munmap(mapped, kChunk);
  return found;
}

// Whether the memory at `at` (a block that may since have been freed) still holds the secret as UTF-16. Read
// through /proc/self/mem, so a freed or unmapped block is no fault.
inline bool memoryAtHoldsShifted(const void* at, const char16_t* shifted) {
  size_t length = 0;
  while (shifted[length] != 0) ++length;
  unsigned char bytes[512];
  if (length == 0 || length * 2 > sizeof bytes) return false;
  const int mem = open("/proc/self/mem", O_RDONLY);
  if (mem < 0) return false;
  const ssize_t got = pread(mem, bytes, length * 2, static_cast<off_t>(reinterpret_cast<unsigned long>(at)));
  close(mem);
  bool holds = got == static_cast<ssize_t>(length * 2);
  for (size_t i = 0; holds && i < length; ++i) {
    const unsigned unit = unsigned(shifted[i] - 1);
    holds = bytes[2 * i] == (unit & 0xff) && bytes[2 * i + 1] == (unit >> 8);
  }
  // The bytes read are the secret itself: left on the stack, a later scan of the whole memory would find them.
  volatile unsigned char* read = bytes;
  for (size_t i = 0; i < sizeof bytes; ++i) read[i] = 0;
  return holds;
}

}  // namespace kv::test
