#pragma once

// Large buffers that are filled at once: backed by huge pages where the system offers them for the asking, so
// a buffer of many megabytes is mapped in a few steps instead of one per 4 KiB page.

#include <cstddef>

namespace kv {

// Asks for huge pages under the whole 2 MiB stretches inside [data, data + size). Only worth it before the
// buffer is first written; a no-op where the system has no such request or refuses it.
void adviseHugePages(void* data, std::size_t size);

}  // namespace kv
