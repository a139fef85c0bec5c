#include "platform/socket_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace letterdove::platform {
namespace {

// Milliseconds left until `deadline` for poll, rounded up so that a wait never ends early.
int PollTimeout(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= Deadline::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

WaitResult WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, PollTimeout(deadline));
    if (ready > 0) return WaitResult::kReady;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
      continue;
    }
    if (errno != EINTR) return WaitResult::kError;
  }
}

}  // namespace letterdove::platform
