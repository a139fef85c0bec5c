#include "platform/socket_wait.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace letterdove::platform {
namespace {

// Milliseconds left on `clock` until `deadline` for poll, rounded up so that a wait never
// ends early; `whole` tells whether that is all that is left (not cut to poll's range).
int PollTimeout(const Clock& clock, Deadline deadline, bool& whole) {
  const auto left = deadline - clock.Now();
  whole = true;
  if (left <= Deadline::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  whole = ms <= INT_MAX;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

WaitResult WaitFor(const Clock& clock, int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    bool whole = true;
    const int ready = ::poll(&entry, 1, PollTimeout(clock, deadline, whole));
    if (ready > 0) return WaitResult::kReady;
    if (ready == 0) {
      if (whole || clock.Now() >= deadline) return WaitResult::kTimedOut;
      continue;
    }
    if (errno != EINTR) return WaitResult::kError;
  }
}

WaitResult WaitForSendRoom(const Clock& clock, int fd, std::chrono::steady_clock::duration stall,
                           Deadline& stall_end) {
  // How often the queue is looked at while no room is signalled.
  constexpr std::chrono::milliseconds kQueueLook{100};
  int queued = 0;
  const bool countable = ::ioctl(fd, SIOCOUTQ, &queued) == 0;
  for (;;) {
    const Deadline look = std::min(stall_end, clock.Now() + kQueueLook);
    const WaitResult waited = WaitFor(clock, fd, POLLOUT, look);
    if (waited != WaitResult::kTimedOut) return waited;
    int now_queued = 0;
    if (countable && ::ioctl(fd, SIOCOUTQ, &now_queued) == 0) {
      if (now_queued < queued) stall_end = clock.Now() + stall;
      queued = now_queued;
    }
    if (clock.Now() >= stall_end) return WaitResult::kTimedOut;
  }
}

}  // namespace letterdove::platform
