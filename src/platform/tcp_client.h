// The TCP client the SMTP connection runs on: initialise the sockets layer, create a
// connection, connect with a deadline (IPv4 and IPv6, every address of a name in turn), then
// the byte stream's send all, receive once with a deadline and close; and turning the
// connection into TLS in place, after which the same stream carries plain text through it.
// Every deadline and wait is read from the Clock the connection was created with. An engine
// holds one SocketLayer; tests put a fake in its place (a layer that fails to initialise, a
// send that fails, a resolver that answers given addresses).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/tls_channel.h"

namespace letterdove::platform {

// Why the last Connect failed: the cause of the last address tried (or of the look-up), and
// the system's own words for it.
struct ConnectFailure {
  enum class Kind {
    kNone,          // connected, or no cause known
    kNoSuchHost,    // the name does not exist (or the host is no address at all)
    kLookupFailed,  // the resolver failed for now (EAI_AGAIN and the like): worth a retry
    kRefused,       // nothing listens on the port
    kTimedOut,      // no answer before the deadline
    kUnreachable,   // no route to the host or its network
    kOther,
  };
  Kind kind = Kind::kNone;
  std::string detail;  // strerror or gai_strerror text; empty when the kind says it all
};

class TcpConnection : public ByteStream {
 public:
  // Connects to `host` on `port`: a dotted IPv4 address or a bracketed IPv6 literal ("[::1]")
  // is used as is; a name is looked up and each of its addresses, IPv4 and IPv6, is tried in
  // turn, each with an equal share of the time left (the last with all of it). Gives up when
  // `deadline` passes. False when not connected.
  [[nodiscard]] virtual bool Connect(const std::string& host, uint16_t port,
                                     Deadline deadline) = 0;

  // Why the last Connect answered false.
  [[nodiscard]] virtual ConnectFailure LastConnectFailure() const { return {}; }
  // Why the last StartTls answered false.
  [[nodiscard]] virtual TlsFailure LastTlsFailure() const { return {}; }

  // The connection's local address: dotted IPv4 or IPv6 text; empty when not connected.
  [[nodiscard]] virtual std::string LocalAddress() const = 0;

  // How long a send may make no progress before it fails.
  virtual void SetSendStallLimit(std::chrono::steady_clock::duration) {}

  // Turns the connection into TLS (the client's handshake); afterwards sends and receives
  // carry plain text through it. False with the reason in `status` when the handshake or the
  // certificate check failed; on success `status` names protocol, cipher and peer.
  [[nodiscard]] virtual bool StartTls(const TlsOptions&, Deadline, std::string& status) {
    status = "TLS is not available on this connection";
    return false;
  }
  // Whether the connection is encrypted.
  [[nodiscard]] virtual bool IsTls() const { return false; }

  // Whether bytes have arrived that no receive has taken yet (without waiting).
  [[nodiscard]] virtual bool HasUnreadInput() { return false; }

  // Waits until the peer has taken every byte sent (the socket's send queue is empty, or the
  // peer has answered); false when the queue made no progress for the stall limit or the
  // connection broke.
  [[nodiscard]] virtual bool WaitUntilTaken() { return true; }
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

// What a look-up found: the addresses as text ("192.0.2.1", "2001:db8::1") in the order to
// try, or none and why. A plain list converts to a resolution: empty means a name not found.
struct Resolution {
  enum class Error { kNone, kNotFound, kTemporary, kOther };
  Resolution(std::vector<std::string> found = {})  // NOLINT: a list is a whole answer
      : addresses(std::move(found)), error(addresses.empty() ? Error::kNotFound : Error::kNone) {}
  Resolution(Error why, std::string text) : error(why), detail(std::move(text)) {}
  std::vector<std::string> addresses;
  Error error;
  std::string detail;  // the resolver's words (gai_strerror)
};

// Looks a host name up.
using Resolver = std::function<Resolution(const std::string& name)>;

// The system's resolver (getaddrinfo, IPv4 and IPv6).
Resolution SystemResolve(const std::string& name);

// The POSIX sockets layer; names are looked up with `resolver`.
std::shared_ptr<SocketLayer> PosixSocketLayer(Resolver resolver = SystemResolve);

}  // namespace letterdove::platform
