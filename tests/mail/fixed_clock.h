// A clock whose calendar readings never move: 2026-03-07 04:05:09 UTC, a Saturday, every
// number a single digit so that padded and unpadded stamps differ. Log entries and Date lines
// come out exact; deadlines still run on the real monotonic clock.
#pragma once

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

}  // namespace letterdove::testing
