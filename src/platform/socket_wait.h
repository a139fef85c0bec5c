// Waiting on one socket for readiness until a deadline, as every bounded socket step does.
#pragma once

#include "platform/clock.h"

namespace letterdove::platform {

enum class WaitResult { kReady, kTimedOut, kError };

// Waits for `events` (poll's POLLIN, POLLOUT) on `fd` until `deadline`; a signal does not end
// the wait early. Readiness includes the peer's close and socket errors (the next call says).
WaitResult WaitFor(int fd, short events, Deadline deadline);

}  // namespace letterdove::platform
