#include "platform/signal_safe_clock.h"

#include <time.h>

namespace strova {
namespace {

int64_t LocalOffset(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

CivilTime CivilFromSeconds(int64_t seconds, int64_t utc_offset) {
  const int64_t local = seconds + utc_offset;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t of_day = local - days * 86400;
  // Days since 1970-01-01 to the proleptic Gregorian date, in eras of 400
  // years starting on 1 March, so that the leap day ends a year.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
  out.hour = static_cast<int>(of_day / 3600);
  out.minute = static_cast<int>(of_day % 3600 / 60);
  out.second = static_cast<int>(of_day % 60);
  return out;
}

void SignalSafeClock::Init(time_t now) {
  tzset();
  m_nChanges = 0;
  m_changes[m_nChanges++] = {now, LocalOffset(now)};
  // Offsets change at most a few times a year and never twice a day: step a
  // day at a time and find the second of each change by halving.
  const time_t day = 86400;
  const time_t end = now + static_cast<time_t>(kYearsAhead) * 366 * day;
  for (time_t t = now; t < end && m_nChanges < kMaxChanges; t += day) {
    const int64_t before = LocalOffset(t);
    if (LocalOffset(t + day) == before) continue;
    time_t low = t, high = t + day;  // offset at low is `before`, at high not
    while (high - low > 1) {
      const time_t mid = low + (high - low) / 2;
      (LocalOffset(mid) == before ? low : high) = mid;
    }
    m_changes[m_nChanges++] = {high, LocalOffset(high)};
  }
}

int64_t SignalSafeClock::OffsetAt(time_t t) const {
  int64_t offset = m_nChanges > 0 ? m_changes[0].offset : 0;
  for (int i = 1; i < m_nChanges && m_changes[i].from <= t; ++i) offset = m_changes[i].offset;
  return offset;
}

CivilTime SignalSafeClock::Now() const {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return CivilFromSeconds(ts.tv_sec, OffsetAt(ts.tv_sec));
}

}  // namespace strova
