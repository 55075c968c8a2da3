/*
 * Checks that PeriodicThread repeats its step after Start, that Stop ends it even during a long
 * wait, and that a stopped object refuses to start again.
 */
#include "log/periodic_thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/service/test_support.h"

namespace strova {
namespace {

TEST(PeriodicThread, RunsItsStepEveryIntervalUntilStoppedAndNeverAgain) {
  std::atomic<int> steps{0};
  PeriodicThread thread;
  ASSERT_TRUE(thread.Start(std::chrono::milliseconds(1), [&] { ++steps; }));
  // Start on a running thread returns true but drops the new step and interval.
  EXPECT_TRUE(thread.Start(std::chrono::hours(1), [] { FAIL() << "a second step"; }));  // already runs
  EXPECT_TRUE(WaitUntil([&] { return steps >= 3; }));
  thread.Stop();
  // This count is final only if Stop returns after any step under way has ended. The sleep below
  // then leaves room for about ten more steps at the 1 ms interval.
  const int stopped_at = steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(steps, stopped_at);
  EXPECT_FALSE(thread.Start(std::chrono::milliseconds(1), [&] { ++steps; }));
  thread.Stop();
}

TEST(PeriodicThread, StopEndsALongWaitAtOnce) {
  PeriodicThread thread;
  ASSERT_TRUE(thread.Start(std::chrono::hours(1), [] { FAIL() << "no step within the hour"; }));
  thread.Stop();  // returns without waiting for the hour
}

}  // namespace
}  // namespace strova
