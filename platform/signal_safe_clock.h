// SignalSafeClock: the local time for a signal handler, which may not call
// localtime_r (it takes the time-zone lock, which the crashed thread may hold).
// Init works out the zone's UTC offsets for the coming years ahead of time;
// Now then needs nothing but the system clock and arithmetic.
#pragma once

#include <cstdint>
#include <ctime>

namespace strova {

// A local date and time, fields as people write them (month 1 to 12).
struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The calendar date and time of `seconds` since the epoch, in the zone whose
// offset east of UTC is `utc_offset` seconds. Async-signal-safe.
CivilTime CivilFromSeconds(int64_t seconds, int64_t utc_offset);

class SignalSafeClock {
 public:
  // Reads the process's time zone and records its offsets from `now` for
  // kYearsAhead years. Not thread-safe; call before the clock is read.
  void Init(time_t now);

  // The local time now. Async-signal-safe. After the recorded years the last
  // offset stays in use.
  CivilTime Now() const;

  // The offset east of UTC at `t`, from the recorded table.
  int64_t OffsetAt(time_t t) const;

  static constexpr int kYearsAhead = 5;

 private:
  struct Change {
    time_t from;     // the first second with this offset
    int64_t offset;  // seconds east of UTC
  };
  // Two changes a year in zones with summer time, and a few spare.
  static constexpr int kMaxChanges = 2 * kYearsAhead + 4;

  Change m_changes[kMaxChanges]{};
  int m_nChanges = 0;
};

}  // namespace strova
