// The POSIX TCP client on 127.0.0.1 and ::1: connecting by address and by name (every address
// of a name in turn), refusals, receives bounded by their deadline on the connection's clock,
// and closing.
#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "support/scripted_smtp_peer.h"

namespace letterdove::platform {
namespace {

using namespace std::chrono_literals;
using Status = TcpConnection::ReceiveStatus;

// A deadline is a point in time, not a duration, so it is worked out afresh in each call's
// argument list.
Deadline In(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

TEST(TcpClient, ConnectsByAddressOrNameAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string host;
    bool listening;
    bool connected;
  };
  const Case cases[] = {
      {"dotted address", "127.0.0.1", true, true},
      {"name", "localhost", true, true},
      {"refused port", "127.0.0.1", false, false},
      {"empty host", "", true, false},
  };
  for (const Case& c : cases) {
    // Both ends exist for each row and the row picks a port. The empty host gets the listening
    // one, so its failure comes from the host and not from a refusal.
    testing::ScriptedSmtpPeer peer({});
    const testing::RefusingPort refusing;
    const uint16_t port = c.listening ? peer.Port() : refusing.Port();
    auto connection = PosixSocketLayer()->CreateConnection(std::make_shared<SystemClock>());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->Connect(c.host, port, In(5s)), c.connected) << c.name;
    // Two seconds is well under the five-second deadline, so a refusal has to be reported when it
    // happens and not when time runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    EXPECT_EQ(connection->IsConnected(), c.connected) << c.name;
    EXPECT_EQ(connection->LocalAddress(), c.connected ? "127.0.0.1" : "") << c.name;
  }
}

TEST(TcpClient, ReceivesWithinTheDeadlineAndClosesOnce) {
  testing::ScriptedSmtpPeer peer({testing::Say("hello").After(300ms).ThenClose()});
  auto connection = PosixSocketLayer()->CreateConnection(std::make_shared<SystemClock>());
  ASSERT_TRUE(connection->Connect("127.0.0.1", peer.Port(), In(5s)));
  char buffer[16];
  // Starts at a value no receive into 16 bytes can give, so the zero below shows that a timeout
  // writes the count.
  size_t received = 99;
  // This deadline ends before the peer's 300 ms delay. The timeout must leave the connection
  // usable, as the next receive still gets the whole text.
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, received, In(50ms)), Status::kTimedOut);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, received, In(5s)), Status::kData);
  EXPECT_EQ(std::string(buffer, received), "hello");
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, received, In(5s)), Status::kClosed);
  connection->Close();
  // Closing again must do no harm. After the caller's own close a receive gives kError, whereas
  // the peer's close gave kClosed.
  connection->Close();
  EXPECT_FALSE(connection->IsConnected());
  EXPECT_FALSE(connection->SendAll("x"));
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, received, In(50ms)), Status::kError);
}

// A clock an hour ahead of the system's monotonic one.
class LateClock final : public Clock {
 public:
  CalendarTime Utc() const override { return SystemClock().Utc(); }
  CalendarTime Local() const override { return SystemClock().Local(); }
  int64_t WallSeconds() const override { return SystemClock().WallSeconds(); }
  // Only this reading is shifted; calendar and wall time pass straight through to the system
  // clock.
  Deadline Now() const override { return std::chrono::steady_clock::now() + 1h; }
};

// Deadlines are read from the connection's clock, not the system's: on a clock an hour ahead,
// a deadline seconds away on the system's clock has long passed.
TEST(TcpClient, MeasuresItsDeadlinesOnItsOwnClock) {
  testing::ScriptedSmtpPeer peer({});
  auto connection = PosixSocketLayer()->CreateConnection(std::make_shared<LateClock>());
  // The extra hour makes up for the clock's lead: at system time T the clock reads T + 1h, so a
  // deadline of T + 1h + 5s leaves five seconds to connect.
  ASSERT_TRUE(connection->Connect("127.0.0.1", peer.Port(), In(5s) + 1h));
  char buffer[16];
  size_t received = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, received, In(5s)), Status::kTimedOut);
  // Waiting out the five seconds on the system's clock would end in kTimedOut as well, so the
  // elapsed time is what tells the two clocks apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(PosixSocketLayer()->CreateConnection(nullptr), nullptr);
}

TEST(TcpClient, SendsLargeBuffersWhole) {
  testing::ScriptedSmtpPeer peer({});
  auto connection = PosixSocketLayer()->CreateConnection(std::make_shared<SystemClock>());
  ASSERT_TRUE(connection->Connect("127.0.0.1", peer.Port(), In(5s)));
  // 8 MiB is more than a socket buffer usually takes at once, so SendAll has to carry on after
  // partial sends.
  std::string bytes(8 << 20, '\0');
  // The low bytes run 0, 131, 6 and so on, repeating only after 256, so most lost or shifted
  // stretches change the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
  EXPECT_TRUE(connection->SendAll(bytes));
  connection->Close();
  EXPECT_EQ(peer.Received(), bytes);
}

}  // namespace
}  // namespace letterdove::platform

namespace letterdove::platform {
namespace {

using namespace std::chrono_literals;

Deadline Soon(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

// A listener on ::1 whose port number is held, bound but not listening, on 127.0.0.1 as well:
// a connection to that port on 127.0.0.1 is refused, whatever else runs on the machine. ok() is
// false where the machine has no IPv6 loopback.
class Ipv6Listener {
 public:
  Ipv6Listener() {
    // Another program may hold the IPv4 twin of a port the system chose: choose again.
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
      Close();
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      socklen_t length = sizeof address;
      if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd_, 8) != 0 ||
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
      }
      port_ = ntohs(address.sin6_port);
      ipv4_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in ipv4{};
      ipv4.sin_family = AF_INET;
      ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ipv4.sin_port = htons(port_);
      ok_ = ipv4_fd_ >= 0 &&
            ::bind(ipv4_fd_, reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4) == 0;
    }
  }
  ~Ipv6Listener() { Close(); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    if (ipv4_fd_ >= 0) ::close(ipv4_fd_);
    fd_ = ipv4_fd_ = -1;
  }

  int fd_ = -1;
  int ipv4_fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

TEST(TcpClient, ReachesIpv6LiteralsAndTriesEveryAddressOfAName) {
  Ipv6Listener listener;
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback";
  // The port is the listener's on ::1; on 127.0.0.1 it is refused, so an IPv4 address first in
  // the answer fails and the next one is tried.
  const std::map<std::string, std::vector<std::string>> names = {
      {"aaaa-only.test", {"::1"}},
      {"both.test", {"127.0.0.1", "::1"}},
      {"unknown.test", {}},
  };
  // The lambda holds names by reference, so the map is declared before the layer and outlives it.
  // A name not in the map gives an empty list, just like unknown.test.
  const auto layer = PosixSocketLayer([&](const std::string& name) {
    const auto found = names.find(name);
    return found == names.end() ? std::vector<std::string>{} : found->second;
  });
  struct Case {
    std::string host;
    bool connected;
  };
  // Square brackets are accepted only as a complete pair around an IPv6 address: one case lacks
  // the closing bracket, another wraps an IPv4 address.
  for (const Case& c : {Case{"[::1]", true}, Case{"aaaa-only.test", true},
                        Case{"both.test", true}, Case{"unknown.test", false},
                        Case{"[::1", false}, Case{"[127.0.0.1]", false}}) {
    auto connection = layer->CreateConnection(std::make_shared<SystemClock>());
    EXPECT_EQ(connection->Connect(c.host, listener.port(), Soon(3s)), c.connected) << c.host;
    // For both.test the local address ::1 shows that the second address in the list made the
    // connection.
    EXPECT_EQ(connection->LocalAddress(), c.connected ? "::1" : "") << c.host;
  }
}

}  // namespace
}  // namespace letterdove::platform
