/*
 * Checks the function that decides, from the current tunables string and the kernel's huge page
 * mode line, whether a new tunables string is needed. A result of nullopt means that nothing is to
 * be changed.
 */
#include <gtest/gtest.h>

#include "platform/core/huge_pages.h"

namespace kv {
namespace {

TEST(HugePageHeapsTest, TurnsTheSettingOnOnlyWhereItIsMissingAndOffered) {
  struct Case {
    const char* current;
    const char* mode;
    std::optional<std::string> expected;
  };
  // The brackets mark the mode in force. Existing tunables are kept and the new one is joined to
  // them with a colon, while an empty string gets no leading colon.
  const Case cases[] = {
      {nullptr, "always [madvise] never", "glibc.malloc.hugetlb=1"},
      {nullptr, "[always] madvise never", "glibc.malloc.hugetlb=1"},
      {"", "always [madvise] never", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "always [madvise] never", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // The user's own choice stays, whatever it is; and so does a start that already has it.
      {"glibc.malloc.hugetlb=0", "always [madvise] never", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "always [madvise] never", std::nullopt},
      {nullptr, "always madvise [never]", std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.current ? c.current : "(unset)") << " / " << c.mode);
    EXPECT_EQ(hugePageHeapTunables(c.current, c.mode), c.expected);
  }
}

}  // namespace
}  // namespace kv
