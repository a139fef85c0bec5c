// A clock whose calendar readings never move (2026-12-22 13:04:05 UTC, a Tuesday), so that log
// entries and Date lines are exact; deadlines still run on the real monotonic clock.
#pragma once

#include "platform/clock.h"

namespace letterdove::testing {

class FixedClock final : public platform::Clock {
 public:
  platform::CalendarTime Utc() const override {
    platform::CalendarTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 22;
    t.weekday = 2;
    t.hour = 13;
    t.minute = 4;
    t.second = 5;
    return t;
  }
  platform::CalendarTime Local() const override { return Utc(); }
  int64_t WallSeconds() const override { return 1797944645; }
};

}  // namespace letterdove::testing
