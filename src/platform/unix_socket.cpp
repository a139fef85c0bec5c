#include "platform/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_io.h"
#include "platform/socket_wait.h"

namespace letterdove::platform {
namespace {

class UnixStream final : public ByteStream {
 public:
  UnixStream(int fd, std::shared_ptr<const Clock> clock, Deadline deadline)
      : fd_(fd), clock_(std::move(clock)), deadline_(deadline) {}
  ~UnixStream() override { Close(); }

  bool SendAll(std::string_view bytes) override {
    if (fd_ < 0) return false;
    const auto left = deadline_ - clock_->Now();
    return left > std::chrono::steady_clock::duration::zero() &&
           SendAllOn(fd_, *clock_, bytes, left);
  }

  ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                        Deadline deadline) override {
    received = 0;
    if (fd_ < 0) return ReceiveStatus::kError;
    return ReceiveOn(fd_, *clock_, buffer, capacity, received, deadline);
  }

  bool SendQueueEmpty() const override { return true; }

  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  void Close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  bool IsConnected() const override { return fd_ >= 0; }

 private:
  int fd_;
  std::shared_ptr<const Clock> clock_;
  Deadline deadline_;
};

}  // namespace

std::unique_ptr<ByteStream> ConnectUnixSocket(const std::string& path,
                                              std::shared_ptr<const Clock> clock,
                                              Deadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit; a longer one would name another socket.
  if (clock == nullptr || path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return nullptr;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto stream = std::make_unique<UnixStream>(fd, clock, deadline);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A listener whose backlog is full answers EAGAIN on a Unix socket; the connection is
    // then not pending, so it fails like a refusal.
    if (errno != EINPROGRESS && errno != EINTR) return nullptr;
    if (WaitFor(*clock, fd, POLLOUT, deadline) != WaitResult::kReady) return nullptr;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return nullptr;
    }
  }
  return stream;
}

}  // namespace letterdove::platform
