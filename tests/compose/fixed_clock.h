// A clock that always reads the same moment, so composed messages are byte-for-byte stable.
#pragma once

#include "platform/clock.h"

namespace letterdove::testing {

class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(platform::CalendarTime local, int64_t wall_seconds = 1798200245)
      : local_(local), wall_seconds_(wall_seconds) {}
  platform::CalendarTime Utc() const override { return local_; }
  platform::CalendarTime Local() const override { return local_; }
  int64_t WallSeconds() const override { return wall_seconds_; }

 private:
  platform::CalendarTime local_;
  int64_t wall_seconds_;
};

}  // namespace letterdove::testing
