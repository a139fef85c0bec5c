/*
 * Plays one side of an SMTP conversation over a loopback socket. The constructor binds, listens
 * and starts a thread running Serve, which accepts one client and, for each step, waits for input,
 * runs the action and sends the chunks. The test's thread learns of progress through received_,
 * accepted_ and done_, guarded by mutex_ and announced on changed_. Serve ends through Finish on
 * its various paths, which releases a caller waiting in Received.
 */
#include "support/scripted_smtp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace letterdove::testing {
namespace {

// Upper bound in milliseconds on one poll, and so on how late the thread notices a stop or the end
// of its lifetime.
constexpr int kPollSliceMs = 50;

int BoundSocket(uint16_t& port, bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then tells
  // which.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

PeerStep Answering(PeerStep::Await await, std::string reply) {
  PeerStep step;
  step.await = await;
  step.chunks.push_back(std::move(reply));
  return step;
}

}  // namespace

PeerStep& PeerStep::After(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

PeerStep& PeerStep::InPieces(std::vector<std::string> pieces, std::chrono::milliseconds between) {
  chunks = std::move(pieces);
  pause = between;
  return *this;
}

PeerStep& PeerStep::ThenClose() {
  close = true;
  return *this;
}

PeerStep& PeerStep::Doing(std::function<void()> work) {
  action = std::move(work);
  return *this;
}

PeerStep Say(std::string reply) { return Answering(PeerStep::Await::kNothing, std::move(reply)); }
PeerStep OnLine(std::string reply) { return Answering(PeerStep::Await::kLine, std::move(reply)); }
PeerStep OnEndOfData(std::string reply) {
  return Answering(PeerStep::Await::kEndOfData, std::move(reply));
}
PeerStep CloseConnection() { return PeerStep{}.ThenClose(); }

std::vector<PeerStep> AcceptingScript(int recipients) {
  // One reply per awaited line, in order: greeting, HELO, MAIL FROM, then the recipients, DATA and
  // the message. With 2 recipients the script has 7 steps.
  std::vector<PeerStep> script = {Say("220 peer.test ESMTP\r\n"), OnLine("250 peer.test\r\n"),
                                  OnLine("250 2.1.0 Ok\r\n")};
  for (int i = 0; i < recipients; ++i) script.push_back(OnLine("250 2.1.5 Ok\r\n"));
  script.push_back(OnLine("354 End data with <CR><LF>.<CR><LF>\r\n"));
  script.push_back(OnEndOfData("250 2.0.0 Ok: queued\r\n"));
  return script;
}

ScriptedSmtpPeer::ScriptedSmtpPeer(std::vector<PeerStep> script, bool ipv6)
    : script_(std::move(script)),
      end_of_life_(std::chrono::steady_clock::now() + kLifetime) {
  listener_ = BoundSocket(port_, ipv6);
  // A constructor that throws gets no destructor call, so the listener is closed by hand.
  if (::listen(listener_, 4) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen failed");
  }
  // Started last, because Serve uses the listener, the script and the deadline at once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
  {
    // The flag is set under the mutex so that a Sleep between its check and its wait cannot miss
    // the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The thread uses both descriptors until it ends, so they are closed after the join.
  thread_.join();
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
}

std::string ScriptedSmtpPeer::Received() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The extra second gives the thread time to notice its deadline and call Finish; after that the
  // bytes so far are answered anyway.
  changed_.wait_until(lock, end_of_life_ + std::chrono::seconds(1), [this] { return done_; });
  return received_;
}

bool ScriptedSmtpPeer::Accepted(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mutex_);
  // done_ ends the wait early when the peer gave up without a client.
  changed_.wait_for(lock, within, [this] { return accepted_ || done_; });
  return accepted_;
}

void ScriptedSmtpPeer::Serve() {
  for (;;) {
    if (Stopping()) return Finish();
    pollfd entry{listener_, POLLIN, 0};
    // Polling in slices keeps accept from blocking where stopping_ would go unseen. A failed
    // accept goes round again.
    if (::poll(&entry, 1, kPollSliceMs) > 0) {
      client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_ >= 0) break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_ = true;
  }
  changed_.notify_all();
  for (const PeerStep& step : script_) {
    if (!AwaitInput(step.await)) return Finish();
    // The action comes before the delay and the reply, so its effects are in place before the
    // client sees an answer.
    if (step.action) step.action();
    if (!Sleep(step.delay)) return Finish();
    for (size_t i = 0; i < step.chunks.size(); ++i) {
      // The pause falls between chunks: three pieces make two pauses.
      if (i > 0 && !Sleep(step.pause)) return Finish();
      if (!SendChunk(step.chunks[i])) return Finish();
    }
    if (step.close) {
      ::shutdown(client_, SHUT_RDWR);
      return Finish();
    }
  }
  // Keeps recording after the last step, for instance an unanswered QUIT.
  while (ReceiveMore()) {
  }
  Finish();
}

bool ScriptedSmtpPeer::AwaitInput(PeerStep::Await await) {
  if (await == PeerStep::Await::kNothing) return true;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (await == PeerStep::Await::kLine) {
        // The search starts at consumed_, so lines that arrived together are matched one per step,
        // without another receive.
        const size_t end = received_.find("\r\n", consumed_);
        if (end != std::string::npos) {
          consumed_ = end + 2;
          return true;
        }
      } else {
        // The marker's leading CR LF may be the one that ended the DATA line.
        const size_t from = consumed_ >= 2 ? consumed_ - 2 : 0;
        // After "DATA\r\n" consumed_ is 6; an empty message sends ".\r\n", and the search from 4
        // finds the marker there and moves consumed_ to 9.
        const size_t end = received_.find("\r\n.\r\n", from);
        if (end != std::string::npos) {
          consumed_ = end + 5;
          return true;
        }
      }
    }
    // Reached with the mutex released, since ReceiveMore takes it itself.
    if (!ReceiveMore()) return false;
  }
}

// False once the client closed, the peer is stopping or its lifetime is over.
bool ScriptedSmtpPeer::ReceiveMore() {
  char buffer[65536];
  for (;;) {
    if (Stopping()) return false;
    pollfd entry{client_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll returns to the Stopping check.
    if (ready <= 0) continue;
    const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // Locked just for the append, so Received and Accepted are not held up while the thread waits
    // for input.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }
}

bool ScriptedSmtpPeer::SendChunk(const std::string& chunk) {
  size_t sent = 0;
  while (sent < chunk.size()) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and could end
    // the test process. A short send continues from `sent`.
    const ssize_t n = ::send(client_, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedSmtpPeer::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ || std::chrono::steady_clock::now() >= end_of_life_;
}

bool ScriptedSmtpPeer::Sleep(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // True when the whole wait passed, false when the destructor cut it short.
  return !changed_.wait_for(lock, wait, [this] { return stopping_; });
}

void ScriptedSmtpPeer::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

// port_ is declared before fd_, so its default 0 is stored first and BoundSocket's result then
// stays.
RefusingPort::RefusingPort() : fd_(BoundSocket(port_)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace letterdove::testing
