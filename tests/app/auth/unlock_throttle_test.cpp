/*
 * Tests the brake that makes the user wait after repeated failed unlocks, with its stored state
 * and the clock it counts by. A failure raises a count in the key-value store and, from the third
 * on, also writes a record with an id and the milliseconds left. Queries count that time down on a
 * test clock, and the record is gone once nothing is left. A new throttle over the same store
 * plays the part of a restart. Archives have a brake of their own for each id, and the wait
 * reported for one is the larger of the two.
 */
#include "app/features/auth/unlock_throttle.h"

#include "tests/support/await_task.h"
#include "tests/support/test_unlock_throttle.h"
#include "platform/async/testing/test_clock.h"
#include "platform/json/json.h"
#include "platform/storage/memory_secure_key_value_store.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

using kv::test::await;

class ThrottleFixture : public ::testing::Test {
 protected:
  // The body runs after the member initializers below, so the store, clock, timers and id are
  // ready when make() passes them on.
  ThrottleFixture() { throttle = make(); }

  // Calling this again gives a throttle with the same stored state but none of the old one's
  // memory, which is what a restart looks like.
  std::shared_ptr<UnlockThrottle> make() { return test::makeTestUnlockThrottle(store, clock, timers, nextId); }

  void fail(int times) {
    for (int i = 0; i < times; ++i) await(throttle->recordFailure());
  }

  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  // Built from the clock, so it has to stay declared after it: members are initialized in order of
  // declaration.
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  MemorySecureKeyValueStore store;
  qint64 nextId = 100;
  std::shared_ptr<UnlockThrottle> throttle;
};

TEST(UnlockWaitTable, EveryStepOfTheTable) {
  struct Case {
    qint64 failures;
    int wait;
  } cases[] = {{0, 0},    {2, 0},     {3, 3},     {4, 3},     {5, 10},    {6, 10},    {7, 30},  {9, 30},
               {10, 60},  {19, 60},   {20, 300},  {24, 300},  {25, 900},  {29, 900},  {30, 3600}, {500, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(unlockWaitSecondsFor(c.failures), c.wait);
  }
}

TEST_F(ThrottleFixture, TwoFailuresWriteNoWait) {
  EXPECT_EQ(await(throttle->recordFailure()), 0);
  EXPECT_EQ(await(throttle->recordFailure()), 0);
  EXPECT_EQ(store.contents().value("unlock_failures"), "2");
  EXPECT_FALSE(store.contents().contains("unlock_blocked_until"));
  EXPECT_EQ(await(throttle->remainingSeconds()), 0);
}

TEST_F(ThrottleFixture, ThirdFailureRunsDownAndDeletesTheRecord) {
  fail(2);
  EXPECT_EQ(await(throttle->recordFailure()), 3);
  const Json record = parseJson(store.contents().value("unlock_blocked_until"));
  EXPECT_EQ(record.dump(), R"({"id":101,"left_ms":3000})");
  EXPECT_EQ(await(throttle->remainingSeconds()), 3);
  clock->advance(1000);
  EXPECT_EQ(await(throttle->remainingSeconds()), 2);
  clock->advance(500);
  EXPECT_EQ(await(throttle->remainingSeconds()), 2);  // 1,500 ms round up
  clock->advance(1500);
  EXPECT_EQ(await(throttle->remainingSeconds()), 0);
  EXPECT_FALSE(store.contents().contains("unlock_blocked_until"));
  // The failure count is a key separate from the record, so the store is expected to be empty only
  // after a success.
  await(throttle->recordSuccess());
  EXPECT_TRUE(store.contents().isEmpty());
}

TEST_F(ThrottleFixture, RestartResumesTheStoredRemainderFromTheFirstQuery) {
  // A count of 30 allows up to 3600 seconds, so the stored 1,000,000 ms are under the cap and come
  // back whole as 1000 seconds.
  store.setContents({{"unlock_failures", "30"}, {"unlock_blocked_until", R"({"id":7,"left_ms":1000000})"}});
  clock->advance(50'000);  // time before the first query in the new process does not count
  EXPECT_EQ(await(throttle->remainingSeconds()), 1000);
  clock->advance(10'000);
  EXPECT_EQ(await(throttle->remainingSeconds()), 990);
  // A persisted remainder survives the next restart.
  await(throttle->persist());
  throttle = make();
  // These 100 seconds pass before the new throttle's first query, so they are not taken off and
  // the answer is still 990.
  clock->advance(100'000);
  EXPECT_EQ(await(throttle->remainingSeconds()), 990);
}

TEST_F(ThrottleFixture, DamagedOrOversizedRecordsBlockForTheCap) {
  struct Case {
    const char* failures;
    const char* record;
    int seconds;
  } cases[] = {
      {nullptr, "{not json", 60},                   // damaged, count 0: at least 60 s
      {"12", R"({"id":"x","left_ms":5})", 60},      // wrong member types: the cap of count 12
      {"3", R"({"id":1,"left_ms":999999999})", 3},  // larger than the cap: cut to it
      {nullptr, R"({"id":1,"left_ms":-40})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    QMap<QString, QString> contents{{"unlock_blocked_until", c.record}};
    if (c.failures) contents.insert("unlock_failures", c.failures);
    store.setContents(contents);
    // Made after the contents are replaced, so that the throttle starts from this row's record and
    // not from a wait remembered from the row before.
    throttle = make();
    EXPECT_EQ(await(throttle->remainingSeconds()), c.seconds);
  }
}

TEST_F(ThrottleFixture, OlderRecordIsReadThenRewrittenWithANewId) {
  // The older form is a bare number: the system time at which the wait ends. Ten seconds ahead of
  // now becomes a remainder of 10,000 ms, which no longer depends on the system time.
  store.setContents({{"unlock_failures", "5"},
                     {"unlock_blocked_until", QString::number(clock->nowMs() + 10'000)}});
  EXPECT_EQ(await(throttle->remainingSeconds()), 10);
  const Json record = parseJson(store.contents().value("unlock_blocked_until"));
  EXPECT_EQ(record.dump(), R"({"id":101,"left_ms":10000})");
}

TEST_F(ThrottleFixture, SystemTimeChangeDoesNotMoveTheWait) {
  fail(5);
  // Only the system time jumps here, one hour forward and later two hours back. The wait follows
  // elapsed time alone: 10 seconds less the 4 advanced below leaves 6.
  clock->setNowMs(clock->nowMs() + 3'600'000);
  EXPECT_EQ(await(throttle->remainingSeconds()), 10);
  clock->setNowMs(clock->nowMs() - 7'200'000);
  clock->advance(4000);
  EXPECT_EQ(await(throttle->remainingSeconds()), 6);
}

TEST_F(ThrottleFixture, StorageFailuresNeverReachTheCaller) {
  store.failNextCall();
  EXPECT_EQ(await(throttle->recordFailure()), 0);  // the read failed: counted from 0
  store.failNextCall();
  EXPECT_EQ(await(throttle->remainingSeconds()), 0);
}

TEST_F(ThrottleFixture, ArchiveWaitIsTheLargerOfBothBrakes) {
  fail(3);
  // Archive 42 has no failures yet, so the 3 seconds come from the general brake.
  EXPECT_EQ(await(throttle->archiveWaitSeconds(42)), 3);
  await(throttle->recordSuccess());
  for (int i = 0; i < 5; ++i) await(throttle->archive(42).recordFailure());
  EXPECT_EQ(store.contents().value("archive_unlock_failures_42"), "5");
  EXPECT_TRUE(store.contents().contains("archive_unlock_blocked_until_42"));
  EXPECT_EQ(await(throttle->archiveWaitSeconds(42)), 10);
  // Failures on an archive do not add to the general brake, which the success above had cleared.
  EXPECT_EQ(await(throttle->remainingSeconds()), 0);
  EXPECT_EQ(&throttle->archive(42), &throttle->archive(42));
}

TEST(ThrottleMonotonicClock, NeverRunsBackwardsAndGivesUpABadBootClock) {
  qint64 boot = 5'000;
  qint64 watch = 0;
  bool bootFails = false;
  ThrottleMonotonicClock clock(
      [&]() -> qint64 {
        if (bootFails) throw std::runtime_error("gone");
        return boot;
      },
      [&] { return watch; });
  // Time counts from the clock's own start, so the first value is 0 although the boot source
  // already reads 5,000.
  EXPECT_EQ(clock.now(), 0);
  boot += 60'000;  // a suspend: the boot clock counts it, the stopwatch does not
  watch += 1'000;
  EXPECT_EQ(clock.now(), 60'000);
  EXPECT_TRUE(clock.usesBootClock());
  bootFails = true;
  watch += 1'000;
  EXPECT_EQ(clock.now(), 60'000);  // the stopwatch is behind: the last value again
  EXPECT_FALSE(clock.usesBootClock());
  watch = 70'000;
  EXPECT_EQ(clock.now(), 70'000);
}

TEST(ThrottleMonotonicClock, BootClockRunningSlowIsDropped) {
  qint64 boot = 0;
  qint64 watch = 0;
  ThrottleMonotonicClock clock([&] { return boot; }, [&] { return watch; });
  clock.now();
  watch = 10'000;
  boot = 7'000;  // more than 2 s behind the stopwatch
  // The boot source is 3 seconds behind, over the limit, so the stopwatch value is returned at
  // once. In the test above it ran 59 seconds ahead and was kept: only falling behind counts
  // against it.
  EXPECT_EQ(clock.now(), 10'000);
  EXPECT_FALSE(clock.usesBootClock());
}

}  // namespace
}  // namespace kv
