// A sockets layer for session tests that stands in for name resolution and failures: host names
// are routed to ports on 127.0.0.1 (a name without a route cannot be reached), every connection
// attempt is recorded, and sends can be made to fail. Connections are the real POSIX ones.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_client.h"

namespace letterdove::testing {

class RoutedSocketLayer final : public platform::SocketLayer,
                                public std::enable_shared_from_this<RoutedSocketLayer> {
 public:
  bool initialises = true;
  std::map<std::string, uint16_t> routes;             // host name -> port on 127.0.0.1
  std::function<bool(std::string_view)> fail_send;    // true: this send fails
  std::vector<std::string> attempts;                  // hosts in the order tried

  bool Initialise() override { return initialises; }
  std::unique_ptr<platform::TcpConnection> CreateConnection(
      std::shared_ptr<const platform::Clock> clock) override;
};

}  // namespace letterdove::testing
