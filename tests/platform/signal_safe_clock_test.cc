#include "platform/signal_safe_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace strova {
namespace {

TEST(SignalSafeClockTest, CivilFromSeconds) {
  struct Case {
    int64_t seconds;
    int64_t offset;
    CivilTime civil;
  };
  const Case cases[] = {
      {0, 0, {1970, 1, 1, 0, 0, 0}},
      {-1, 0, {1969, 12, 31, 23, 59, 59}},
      {951782400, 0, {2000, 2, 29, 0, 0, 0}},  // a leap day of a century year
      {1709802303, 0, {2024, 3, 7, 9, 5, 3}},
      {1709802303, 3600, {2024, 3, 7, 10, 5, 3}},
      {1709769600, -3600, {2024, 3, 6, 23, 0, 0}},  // the day before, west of UTC
      {4102444799, 0, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    const CivilTime t = CivilFromSeconds(c.seconds, c.offset);
    EXPECT_EQ(t.year, c.civil.year) << c.seconds;
    EXPECT_EQ(t.month, c.civil.month) << c.seconds;
    EXPECT_EQ(t.day, c.civil.day) << c.seconds;
    EXPECT_EQ(t.hour, c.civil.hour) << c.seconds;
    EXPECT_EQ(t.minute, c.civil.minute) << c.seconds;
    EXPECT_EQ(t.second, c.civil.second) << c.seconds;
  }
}

// The recorded offsets agree with the system's local time at every hour of
// the recorded years, in a zone with summer time (given as a POSIX rule, so
// that no zone database is needed).
TEST(SignalSafeClockTest, OffsetsFollowSummerTime) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const time_t start = 1700000000;  // November 2023
  SignalSafeClock clock;
  clock.Init(start);
  for (time_t t = start; t < start + SignalSafeClock::kYearsAhead * 365 * 86400; t += 3600) {
    struct tm local;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    ASSERT_EQ(clock.OffsetAt(t), local.tm_gmtoff) << t;
  }
  // The change itself, to the second: 31 March 2024 01:00 UTC.
  EXPECT_EQ(clock.OffsetAt(1711846799), 3600);
  EXPECT_EQ(clock.OffsetAt(1711846800), 7200);
}

TEST(SignalSafeClockTest, NowIsTheLocalTime) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  SignalSafeClock clock;
  clock.Init(time(nullptr));
  // Read again when the second turned while reading.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = time(nullptr);
    const CivilTime now = clock.Now();
    if (time(nullptr) != before) continue;
    struct tm local;
    localtime_r(&before, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    EXPECT_EQ(now.hour, local.tm_hour);
    EXPECT_EQ(now.minute, local.tm_min);
    EXPECT_EQ(now.second, local.tm_sec);
    return;
  }
  FAIL() << "the clock never held still for a second";
}

}  // namespace
}  // namespace strova
