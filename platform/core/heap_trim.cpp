/*
 * Asks glibc's allocator to give free heap memory back, keeping no padding.
 */
#include "platform/core/heap_trim.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define KV_HEAP_TRIM 1
#endif

namespace kv {

void releaseFreedHeapPages() {
#ifdef KV_HEAP_TRIM
  malloc_trim(0);
#endif
}

}  // namespace kv
