// The TCP client the SMTP connection runs on: initialise the sockets layer, create a
// connection, connect with a deadline, then the byte stream's send all, receive once with a
// deadline and close. Every deadline and wait is read from the Clock the connection was
// created with. An engine holds one SocketLayer; tests put a fake in its place (a layer that
// fails to initialise, a send that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/clock.h"

namespace letterdove::platform {

class TcpConnection : public ByteStream {
 public:
  // Connects to `host` on `port`: a dotted IPv4 address is used as is, otherwise the first
  // IPv4 address of the name. Gives up when `deadline` passes. False when not connected.
  [[nodiscard]] virtual bool Connect(const std::string& host, uint16_t port,
                                     Deadline deadline) = 0;

  // The connection's local IPv4 address in dotted form; empty when not connected.
  [[nodiscard]] virtual std::string LocalAddress() const = 0;
};

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;
  // Prepares the layer; false when it cannot be used.
  [[nodiscard]] virtual bool Initialise() = 0;
  // A new, unconnected connection whose waits are measured on `clock`; null when none can be
  // made.
  [[nodiscard]] virtual std::unique_ptr<TcpConnection> CreateConnection(
      std::shared_ptr<const Clock> clock) = 0;
};

// The POSIX sockets layer.
std::shared_ptr<SocketLayer> PosixSocketLayer();

}  // namespace letterdove::platform
