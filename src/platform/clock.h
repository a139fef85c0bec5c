// Clocks: the calendar time in UTC and in local time with milliseconds, and a monotonic
// clock for deadlines and pauses. An engine holds one Clock, and every deadline of a session
// (connect, send, receive, the attempt budget) is read from it; tests put a fixed or a
// stepping one in its place.
#pragma once

#include <chrono>
#include <cstdint>

namespace letterdove::platform {

struct CalendarTime {
  int year = 1970;     // four digits
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int weekday = 4;     // 0 Sunday .. 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utc_offset_minutes = 0;  // local time minus UTC; 0 for UTC readings
};

using Deadline = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual CalendarTime Utc() const = 0;
  virtual CalendarTime Local() const = 0;
  // Seconds of the wall clock, whole.
  virtual int64_t WallSeconds() const = 0;
  // Milliseconds of the wall clock (a clock that keeps whole seconds answers those).
  virtual int64_t WallMilliseconds() const { return WallSeconds() * 1000; }
  // The monotonic clock that deadlines are measured on.
  virtual Deadline Now() const { return std::chrono::steady_clock::now(); }
  // Waits until Now() has reached `until` (at once when it already has).
  virtual void SleepUntil(Deadline until) const;
};

// The system's clocks.
class SystemClock final : public Clock {
 public:
  CalendarTime Utc() const override;
  CalendarTime Local() const override;
  int64_t WallSeconds() const override;
  int64_t WallMilliseconds() const override;
};

}  // namespace letterdove::platform
