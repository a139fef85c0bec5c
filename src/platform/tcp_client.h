// The TCP client the SMTP connection runs on: initialise the sockets layer, create a
// connection, connect with a deadline, send all bytes, receive once with a deadline, close.
// An engine holds one SocketLayer; tests put a fake in its place (a layer that fails to
// initialise, a send that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace letterdove::platform {

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // Connects to `host` on `port`: a dotted IPv4 address is used as is, otherwise the first
  // IPv4 address of the name. Gives up when `deadline` passes. False when not connected.
  virtual bool Connect(const std::string& host, uint16_t port, Deadline deadline) = 0;

  // Hands over all bytes, or fails (broken connection, reset, ...). A broken connection is
  // an error, never a signal.
  virtual bool SendAll(std::string_view bytes) = 0;

  enum class ReceiveStatus { kData, kClosed, kError, kTimedOut };
  // One receive of at most `capacity` bytes, waiting until something arrives, the peer
  // closes, an error occurs or `deadline` passes. `received` counts the bytes stored.
  virtual ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                                Deadline deadline) = 0;

  // Stops the connection and releases the socket. Safe to call more than once.
  virtual void Close() = 0;
  virtual bool IsConnected() const = 0;

  // The connection's local IPv4 address in dotted form; empty when not connected.
  virtual std::string LocalAddress() const = 0;
};

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;
  // Prepares the layer; false when it cannot be used.
  virtual bool Initialise() = 0;
  // A new, unconnected connection; null when none can be made.
  virtual std::unique_ptr<TcpConnection> CreateConnection() = 0;
};

// The POSIX sockets layer.
std::shared_ptr<SocketLayer> PosixSocketLayer();

}  // namespace letterdove::platform
