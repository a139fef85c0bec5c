// Waiting on one socket for readiness until a deadline on a clock, as every bounded socket
// step does (plain TCP and TLS alike).
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace letterdove::platform {

enum class WaitResult { kReady, kTimedOut, kError };

// Waits for `events` (poll's POLLIN, POLLOUT) on `fd` until `deadline` on `clock`; a signal
// does not end the wait early. A poll that waited out all that was left ends the wait: a clock
// that tests step by hand need not move for the wait to end. Readiness includes the peer's
// close and socket errors (the next call says which).
WaitResult WaitFor(const Clock& clock, int fd, short events, Deadline deadline);

// Waits until the socket `fd` can take more bytes, failing once the peer has taken nothing for
// `stall`: `stall_end` moves on whenever the send queue shrank. The system signals room only
// once a good part of a large queue has drained, which a slow but steady reader may take longer
// than `stall` to do; counting what it takes keeps such a reader from being cut off.
WaitResult WaitForSendRoom(const Clock& clock, int fd, std::chrono::steady_clock::duration stall,
                           Deadline& stall_end);

}  // namespace letterdove::platform
