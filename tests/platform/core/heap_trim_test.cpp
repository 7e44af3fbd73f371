#include "platform/core/heap_trim.h"
#include "tests/support/memory_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace kv {
namespace {

long long residentPages() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = -1;
  statm >> size >> resident;
  return resident;
}

// The list's workers give freed pages back when their loads end, and two loads can end together, each as the
// process's first such call.
TEST(HeapTrimTest, SeveralThreadsCanReleaseAtOnceFromTheFirstCall) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      releaseFreedHeapPages();
      done.fetch_add(1);
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(done.load(), kThreads);
}

TEST(HeapTrimTest, FreedSmallBlocksBelowALiveOneGoBackToTheSystem) {
  if (test::kFreedBlocksQuarantined) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in its quarantine";
  // Small blocks come from the heap proper, not from their own mappings; the live block after them keeps the
  // allocator from giving the pages back by shrinking the heap's end.
  constexpr int kBlocks = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[1000]);
    std::fill_n(blocks.back().get(), 1000, char(i));
  }
  auto pin = std::make_unique<char[]>(1000);
  pin[0] = 1;
  const long long filled = residentPages();
  blocks.clear();
  blocks.shrink_to_fit();
  const long long freed = residentPages();
  releaseFreedHeapPages();
  const long long released = residentPages();
  // About 64 MB were written: most of its 15,000 pages leave at the release, not before.
  EXPECT_GT(freed - released, 10000) << "filled " << filled << ", freed " << freed << ", released " << released;
  EXPECT_EQ(pin[0], 1);
}

}  // namespace
}  // namespace kv
