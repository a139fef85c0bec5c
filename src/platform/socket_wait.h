// Waiting on one socket for readiness until a deadline on a clock, as every bounded socket
// step does (plain TCP and TLS alike).
#pragma once

#include "platform/clock.h"

namespace letterdove::platform {

enum class WaitResult { kReady, kTimedOut, kError };

// Waits for `events` (poll's POLLIN, POLLOUT) on `fd` until `deadline` on `clock`; a signal
// does not end the wait early. A poll that waited out all that was left ends the wait: a clock
// that tests step by hand need not move for the wait to end. Readiness includes the peer's
// close and socket errors (the next call says which).
WaitResult WaitFor(const Clock& clock, int fd, short events, Deadline deadline);

}  // namespace letterdove::platform
