// Sending and receiving on one connected, non-blocking stream socket with the bounds every
// plain socket stream keeps (TCP and Unix sockets alike).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/clock.h"

namespace letterdove::platform {

// Hands over all of `bytes` on `fd`; fails on a broken connection (never a signal:
// MSG_NOSIGNAL) or when no byte could be sent for `stall`.
[[nodiscard]] bool SendAllOn(int fd, const Clock& clock, std::string_view bytes,
                             std::chrono::steady_clock::duration stall);

// One receive of at most `capacity` bytes on `fd`, waiting until something arrives, the peer
// closes, an error occurs or `deadline` passes.
[[nodiscard]] ByteStream::ReceiveStatus ReceiveOn(int fd, const Clock& clock, char* buffer,
                                                  size_t capacity, size_t& received,
                                                  Deadline deadline);

}  // namespace letterdove::platform
