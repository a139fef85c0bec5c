#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket_io.h"
#include "platform/socket_wait.h"

namespace letterdove::platform {
namespace {

// Until told otherwise, a send that makes no progress for this long fails.
constexpr std::chrono::seconds kDefaultSendStall{120};

// How often the send queue is looked at while waiting for the peer to take the last bytes:
// first soon (a small message is usually taken at once), then less often.
constexpr std::chrono::milliseconds kFirstQueueLook{1};
constexpr std::chrono::milliseconds kQueueLookLimit{20};

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// A textual IPv4 or IPv6 address as a socket address; false when it is neither.
bool ParseAddress(const std::string& text, uint16_t port, Endpoint& endpoint) {
  endpoint = Endpoint{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    endpoint.length = sizeof(sockaddr_in);
    return true;
  }
  endpoint = Endpoint{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    endpoint.length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

ConnectFailure LookupFailure(const Resolution& found) {
  switch (found.error) {
    case Resolution::Error::kNone:
    case Resolution::Error::kNotFound:
      return {ConnectFailure::Kind::kNoSuchHost, found.detail};
    case Resolution::Error::kTemporary:
      return {ConnectFailure::Kind::kLookupFailed, found.detail};
    case Resolution::Error::kOther:
      break;
  }
  return {ConnectFailure::Kind::kOther, found.detail};
}

// The addresses to try for `host`: a literal as it stands, else what the resolver answers;
// when there are none, `failure` says why.
std::vector<Endpoint> Endpoints(const std::string& host, uint16_t port, const Resolver& resolve,
                                ConnectFailure& failure) {
  std::vector<Endpoint> endpoints;
  Endpoint endpoint;
  failure = {ConnectFailure::Kind::kNoSuchHost, {}};
  if (host.empty()) return endpoints;
  // Brackets hold an IPv6 literal only ("[192.0.2.1]" names nothing here).
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (ParseAddress(host.substr(1, host.size() - 2), port, endpoint) &&
        endpoint.address.ss_family == AF_INET6) {
      endpoints.push_back(endpoint);
    }
    return endpoints;
  }
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    if (ParseAddress(host, port, endpoint)) endpoints.push_back(endpoint);
    return endpoints;
  }
  const Resolution found = resolve(host);
  for (const std::string& text : found.addresses) {
    if (ParseAddress(text, port, endpoint)) endpoints.push_back(endpoint);
  }
  if (endpoints.empty()) failure = LookupFailure(found);
  return endpoints;
}

class PosixTcpConnection final : public TcpConnection {
 public:
  PosixTcpConnection(std::shared_ptr<const Clock> clock, Resolver resolver)
      : clock_(std::move(clock)), resolver_(std::move(resolver)) {}
  ~PosixTcpConnection() override { Close(); }

  bool Connect(const std::string& host, uint16_t port, Deadline deadline) override {
    Close();
    const std::vector<Endpoint> endpoints = Endpoints(host, port, resolver_, failure_);
    for (size_t i = 0; i < endpoints.size(); ++i) {
      const auto now = clock_->Now();
      if (now >= deadline) {
        failure_ = {ConnectFailure::Kind::kTimedOut, {}};
        break;
      }
      const auto left = static_cast<long>(endpoints.size() - i);
      const Deadline share = left == 1 ? deadline : now + (deadline - now) / left;
      if (ConnectTo(endpoints[i], share)) {
        failure_ = {};
        return true;
      }
    }
    return false;
  }

  ConnectFailure LastConnectFailure() const override { return failure_; }
  TlsFailure LastTlsFailure() const override { return tls_failure_; }

  bool SendAll(std::string_view bytes) override {
    if (fd_ < 0) return false;
    if (tls_) return tls_->WriteAll(bytes, stall_);
    return SendAllOn(fd_, *clock_, bytes, stall_);
  }

  ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                        Deadline deadline) override {
    received = 0;
    if (fd_ < 0) return ReceiveStatus::kError;
    if (tls_) {
      switch (tls_->Read(buffer, capacity, received, deadline)) {
        case TlsChannel::ReadStatus::kData: return ReceiveStatus::kData;
        case TlsChannel::ReadStatus::kClosed: return ReceiveStatus::kClosed;
        case TlsChannel::ReadStatus::kTimedOut: return ReceiveStatus::kTimedOut;
        case TlsChannel::ReadStatus::kError: return ReceiveStatus::kError;
      }
    }
    return ReceiveOn(fd_, *clock_, buffer, capacity, received, deadline);
  }

  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  void Close() override {
    if (tls_) {
      tls_->Shutdown();
      tls_.reset();
    }
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  bool IsConnected() const override { return fd_ >= 0; }

  // SendAll returns only once the system holds every byte (a TLS stream writes out what it
  // gathered before it returns): nothing waits here.
  bool SendQueueEmpty() const override { return true; }

  std::string LocalAddress() const override {
    if (fd_ < 0) return {};
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (local.ss_family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr;
    } else if (local.ss_family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr;
    } else {
      return {};
    }
    if (::inet_ntop(local.ss_family, bytes, text, sizeof text) == nullptr) return {};
    return text;
  }

  void SetSendStallLimit(std::chrono::steady_clock::duration stall) override { stall_ = stall; }

  bool StartTls(const TlsOptions& options, Deadline deadline, std::string& status) override {
    if (fd_ < 0 || tls_) {
      status = "the connection cannot start TLS";
      return false;
    }
    tls_ = TlsChannel::Handshake(fd_, options, *clock_, deadline, status, &tls_failure_);
    return tls_ != nullptr;
  }

  bool IsTls() const override { return tls_ != nullptr; }

  bool HasUnreadInput() override {
    if (fd_ < 0) return false;
    if (tls_ && tls_->HasBufferedInput()) return true;
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0;
  }

  bool WaitUntilTaken() override {
    if (fd_ < 0) return false;
    int queued = 0;
    // Without the queue's size there is nothing to wait for.
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return true;
    auto look = kFirstQueueLook;
    Deadline stall_end = clock_->Now() + stall_;
    while (queued > 0) {
      if (clock_->Now() >= stall_end) return false;
      // A reply that arrives means the server has read everything before it; a broken
      // connection ends the wait at once too.
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(look.count()));
      // A reply counts before a reset that came after it: the reply is still there to read.
      if (ready > 0 && (entry.revents & POLLIN) != 0) return true;
      if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      if (ready < 0 && errno != EINTR) return false;
      look = std::min(look * 2, kQueueLookLimit);
      const int before = queued;
      if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return true;
      if (queued < before) stall_end = clock_->Now() + stall_;
    }
    return true;
  }

 private:
  bool ConnectTo(const Endpoint& endpoint, Deadline deadline) {
    fd_ = ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   IPPROTO_TCP);
    if (fd_ < 0) return Fail(errno);
    // The data phase writes its pieces back to back before it reads a reply; with Nagle's
    // algorithm each small piece would wait for the peer's delayed acknowledgement.
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Fail(errno);
    // Non-blocking, so that a host that drops packets costs at most the caller's deadline and
    // not the system's connect time-out of minutes.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) !=
        0) {
      if (errno != EINPROGRESS && errno != EINTR) return Fail(errno);
      switch (WaitFor(*clock_, fd_, POLLOUT, deadline)) {
        case WaitResult::kReady: break;
        case WaitResult::kTimedOut: return Fail(ETIMEDOUT);
        case WaitResult::kError: return Fail(errno);
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Fail(errno);
      if (error != 0) return Fail(error);
    }
    return true;
  }

  bool Fail(int error) {
    Close();
    switch (error) {
      case ECONNREFUSED: failure_ = {ConnectFailure::Kind::kRefused, {}}; break;
      case ETIMEDOUT: failure_ = {ConnectFailure::Kind::kTimedOut, {}}; break;
      case ENETUNREACH:
      case EHOSTUNREACH:
        failure_ = {ConnectFailure::Kind::kUnreachable, std::strerror(error)};
        break;
      default: failure_ = {ConnectFailure::Kind::kOther, std::strerror(error)}; break;
    }
    return false;
  }

  std::shared_ptr<const Clock> clock_;
  Resolver resolver_;
  int fd_ = -1;
  std::chrono::steady_clock::duration stall_ = kDefaultSendStall;
  std::unique_ptr<TlsChannel> tls_;
  ConnectFailure failure_;
  TlsFailure tls_failure_;
};

class PosixSockets final : public SocketLayer {
 public:
  explicit PosixSockets(Resolver resolver) : resolver_(std::move(resolver)) {}
  // Nothing to prepare: sends use MSG_NOSIGNAL, so SIGPIPE needs no process-wide handling.
  bool Initialise() override { return true; }
  std::unique_ptr<TcpConnection> CreateConnection(std::shared_ptr<const Clock> clock) override {
    if (clock == nullptr) return nullptr;
    return std::make_unique<PosixTcpConnection>(std::move(clock), resolver_);
  }

 private:
  Resolver resolver_;
};

}  // namespace

Resolution SystemResolve(const std::string& name) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (looked_up != 0) {
    // A name that does not exist stays so for the whole budget; a resolver that cannot be
    // reached just now may answer on the next attempt.
    switch (looked_up) {
      case EAI_NONAME:
#ifdef EAI_NODATA
      case EAI_NODATA:
#endif
      case EAI_FAMILY:
        return Resolution(Resolution::Error::kNotFound, ::gai_strerror(looked_up));
      case EAI_AGAIN:
        return Resolution(Resolution::Error::kTemporary, ::gai_strerror(looked_up));
      case EAI_SYSTEM:
        return Resolution(Resolution::Error::kOther, std::strerror(errno));
      default:
        return Resolution(Resolution::Error::kOther, ::gai_strerror(looked_up));
    }
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (entry->ai_family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (::inet_ntop(entry->ai_family, bytes, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return Resolution(std::move(addresses));
}

std::shared_ptr<SocketLayer> PosixSocketLayer(Resolver resolver) {
  return std::make_shared<PosixSockets>(std::move(resolver));
}

}  // namespace letterdove::platform
