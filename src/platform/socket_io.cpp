/*
 * Moves bytes over a descriptor the caller keeps open. Sending tries first and waits only when the
 * socket is full; receiving waits first, then reads once. Both start again after EINTR.
 */
#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_wait.h"

namespace letterdove::platform {

bool SendAllOn(int fd, const Clock& clock, std::string_view bytes,
               std::chrono::steady_clock::duration stall) {
  Deadline stall_end = clock.Now() + stall;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      // The limit counts from the last progress, so a long send may take many times `stall` in
      // total.
      stall_end = clock.Now() + stall;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // stall_end goes by reference: a shrinking send queue extends it here too.
    if (WaitForSendRoom(clock, fd, stall, stall_end) != WaitResult::kReady) return false;
  }
  return true;
}

ByteStream::ReceiveStatus ReceiveOn(int fd, const Clock& clock, char* buffer, size_t capacity,
                                    size_t& received, Deadline deadline) {
  using Status = ByteStream::ReceiveStatus;
  received = 0;
  for (;;) {
    switch (WaitFor(clock, fd, POLLIN, deadline)) {
      case WaitResult::kTimedOut: return Status::kTimedOut;
      case WaitResult::kError: return Status::kError;
      case WaitResult::kReady: break;
    }
    const ssize_t got = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (got > 0) {
      received = static_cast<size_t>(got);
      return Status::kData;
    }
    // Zero means end of stream only if `capacity` is above zero, which callers must ensure.
    if (got == 0) return Status::kClosed;
    // Readiness can prove false; the next wait keeps the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Status::kError;
  }
}

}  // namespace letterdove::platform
