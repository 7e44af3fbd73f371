#pragma once

// Hands the pages of freed heap blocks back to the system, so a large read that is gone stops counting as the
// program's memory.

namespace kv {

// Safe from any thread and from several at once. A no-op where the C library has no such call, and under the
// address sanitizer, whose own allocator holds the heap: there the C library's allocator was never set up, and
// two first calls at once race in its set-up.
void releaseFreedHeapPages();

}  // namespace kv
