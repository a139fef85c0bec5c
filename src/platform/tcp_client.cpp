#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

namespace letterdove::platform {
namespace {

// A send has no deadline of its own, but a peer that stops reading must not hold the caller for
// good: a send that makes no progress for this long fails.
constexpr std::chrono::seconds kSendStallLimit{120};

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

enum class WaitResult { kReady, kTimedOut, kError };

// Waits for `events` on `fd` until `deadline` on `clock`; a signal does not end the wait early.
// A poll that waited out all that was left ends the wait: a clock that tests step by hand
// need not move for the wait to end.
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

bool ResolveIpv4(const std::string& host, in_addr& address) {
  if (host.empty()) return false;
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

class PosixTcpConnection final : public TcpConnection {
 public:
  explicit PosixTcpConnection(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
  ~PosixTcpConnection() override { Close(); }

  bool Connect(const std::string& host, uint16_t port, Deadline deadline) override {
    Close();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (!ResolveIpv4(host, peer.sin_addr)) return false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) return false;
    // The data phase writes its pieces back to back before it reads a reply; with Nagle's
    // algorithm each small piece would wait for the peer's delayed acknowledgement.
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Fail();
    // Non-blocking, so that a host that drops packets costs at most the caller's deadline and
    // not the system's connect time-out of minutes.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      if (errno != EINPROGRESS && errno != EINTR) return Fail();
      if (WaitFor(*clock_, fd_, POLLOUT, deadline) != WaitResult::kReady) return Fail();
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return Fail();
      }
    }
    return true;
  }

  bool SendAll(std::string_view bytes) override {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      const Deadline stall = clock_->Now() + kSendStallLimit;
      if (WaitFor(*clock_, fd_, POLLOUT, stall) != WaitResult::kReady) return false;
    }
    return true;
  }

  ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                        Deadline deadline) override {
    received = 0;
    if (fd_ < 0) return ReceiveStatus::kError;
    for (;;) {
      switch (WaitFor(*clock_, fd_, POLLIN, deadline)) {
        case WaitResult::kTimedOut: return ReceiveStatus::kTimedOut;
        case WaitResult::kError: return ReceiveStatus::kError;
        case WaitResult::kReady: break;
      }
      const ssize_t got = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
      if (got > 0) {
        received = static_cast<size_t>(got);
        return ReceiveStatus::kData;
      }
      if (got == 0) return ReceiveStatus::kClosed;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ReceiveStatus::kError;
    }
  }

  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  void Close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  bool IsConnected() const override { return fd_ >= 0; }

  // SendAll returns only once the system holds every byte: nothing waits here.
  bool SendQueueEmpty() const override { return true; }

  std::string LocalAddress() const override {
    if (fd_ < 0) return {};
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
      return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }

 private:
  bool Fail() {
    Close();
    return false;
  }

  std::shared_ptr<const Clock> clock_;
  int fd_ = -1;
};

class PosixSockets final : public SocketLayer {
 public:
  // Nothing to prepare: sends use MSG_NOSIGNAL, so SIGPIPE needs no process-wide handling.
  bool Initialise() override { return true; }
  std::unique_ptr<TcpConnection> CreateConnection(std::shared_ptr<const Clock> clock) override {
    if (clock == nullptr) return nullptr;
    return std::make_unique<PosixTcpConnection>(std::move(clock));
  }
};

}  // namespace

std::shared_ptr<SocketLayer> PosixSocketLayer() { return std::make_shared<PosixSockets>(); }

}  // namespace letterdove::platform
