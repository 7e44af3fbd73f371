#pragma once

// Large buffers that are filled at once: backed by huge pages where the system offers them for the asking, so
// a buffer of many megabytes is mapped in a few steps instead of one per 4 KiB page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Asks for huge pages under the whole 2 MiB stretches inside [data, data + size). Only worth it before the
// buffer is first written; a no-op where the system has no such request or refuses it.
void adviseHugePages(void* data, std::size_t size);

// The allocator's heaps for worker threads grow a few pages at a time, and on some machines the first touch
// of each fresh page costs tens of microseconds. The C library can back those heaps with huge pages too, but it
// reads that setting only when the process starts. Call first thing in main: when the setting is not on yet and
// the system offers huge pages for the asking, the program starts again in place (same process, same arguments)
// with it on. It returns when nothing is to be done or the new start failed.
void startWithHugePageHeaps(char** argv);

// The value of the C library's tunables that turns the setting on, given their current value (none when unset)
// and the system's huge-page mode ("always [madvise] never"); none when the setting is already there, whatever
// its value, or when the system does not offer huge pages for the asking.
std::optional<std::string> hugePageHeapTunables(const char* current, std::string_view mode);

}  // namespace kv
