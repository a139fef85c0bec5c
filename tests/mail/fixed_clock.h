// A clock whose calendar readings never move: 2026-03-07 04:05:09 UTC, a Saturday, every
// number a single digit so that padded and unpadded stamps differ. Log entries and Date lines
// come out exact; deadlines still run on the real monotonic clock.
#pragma once

#include <vector>

#include "platform/clock.h"

namespace letterdove::testing {

class FixedClock final : public platform::Clock {
 public:
  platform::CalendarTime Utc() const override {
    platform::CalendarTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 7;
    t.weekday = 6;
    t.hour = 4;
    t.minute = 5;
    t.second = 9;
    return t;
  }
  platform::CalendarTime Local() const override { return Utc(); }
  int64_t WallSeconds() const override { return 1772856309; }
};

// The fixed calendar readings, and a monotonic clock that moves only when it is slept on: a
// pause costs no real time, and the pauses a session takes are recorded (as offsets from the
// clock's start) for the test to read.
class SteppingClock final : public platform::Clock {
 public:
  platform::CalendarTime Utc() const override { return FixedClock().Utc(); }
  platform::CalendarTime Local() const override { return FixedClock().Local(); }
  int64_t WallSeconds() const override { return FixedClock().WallSeconds(); }
  platform::Deadline Now() const override { return now_; }
  void SleepUntil(platform::Deadline until) const override {
    if (until > now_) now_ = until;
    sleeps.push_back(now_ - kStart);
  }

  static constexpr platform::Deadline kStart{std::chrono::hours(1000)};
  mutable std::vector<platform::Deadline::duration> sleeps;

 private:
  mutable platform::Deadline now_ = kStart;
};

}  // namespace letterdove::testing
