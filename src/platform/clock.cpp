/*
 * Turns readings of the realtime clock into calendar fields or plain counts. Utc and Local take
 * seconds and milliseconds from one reading, so the two belong together, and fill their result
 * through FromTm. SleepUntil waits on the steady clock instead, so a change of the wall clock
 * moves no deadline.
 */
#include "platform/clock.h"

#include <ctime>
#include <thread>
#include <sys/time.h>

namespace letterdove::platform {
namespace {

CalendarTime FromTm(const std::tm& tm, int millisecond, int offset_minutes) {
  // tm counts years from 1900 and months from 0: tm_year 127 with tm_mon 0 becomes 2027 and 1.
  CalendarTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.weekday = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millisecond;
  t.utc_offset_minutes = offset_minutes;
  return t;
}

struct timespec RealNow() {
  struct timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    ts.tv_sec = std::time(nullptr);
    ts.tv_nsec = 0;
  }
  return ts;
}

}  // namespace

CalendarTime SystemClock::Utc() const {
  const struct timespec ts = RealNow();
  std::tm tm{};
  if (gmtime_r(&ts.tv_sec, &tm) == nullptr) return CalendarTime{};
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000), 0);
}

CalendarTime SystemClock::Local() const {
  const struct timespec ts = RealNow();
  std::tm tm{};
  // Falls back to UTC, with offset 0, from a fresh reading.
  if (localtime_r(&ts.tv_sec, &tm) == nullptr) return Utc();
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330, -12600 gives -210.
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000), static_cast<int>(tm.tm_gmtoff / 60));
}

void Clock::SleepUntil(Deadline until) const { std::this_thread::sleep_until(until); }

int64_t SystemClock::WallSeconds() const { return static_cast<int64_t>(RealNow().tv_sec); }

int64_t SystemClock::WallMilliseconds() const {
  const timespec now = RealNow();
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace letterdove::platform
