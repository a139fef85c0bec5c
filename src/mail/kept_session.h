// A session kept open after a sent message (KeepConnection), for the next message of the same
// instance to the same server with the same security and credentials. What is kept is what the
// next message needs to go on from RSET: who the session was opened for, what the server
// offered and since when it has been idle. The connection itself stays in the engine's socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mail/ehlo_reply.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"

namespace letterdove::mail {

// What a session was opened for. A later message may use it only when all of it is the same:
// a session verified against other authorities, or authenticated as another user, is another
// session.
struct SessionKey {
  std::string hosts;  // the host list as SendMail was given it
  int32_t port = 25;
  int16_t security = 0;
  bool verify = true;
  std::string ca_file;
  std::string user;
  std::string auth_method;
  std::string helo;
  bool operator==(const SessionKey&) const = default;
};

class KeptSession {
 public:
  // Whether a session is kept.
  bool Held() const { return kept_.has_value(); }
  // Whether the kept session may carry the next message for `key` at `now`: the same key,
  // idle for no longer than `idle_limit`.
  bool Serves(const SessionKey& key, platform::Deadline now,
              std::chrono::seconds idle_limit) const;
  // Keeps the session just used for `key`, with what the server offered, as the host list
  // `host` connected to; idle from `now`.
  void Keep(SessionKey key, EhloOffer offer, std::string host, platform::Deadline now);
  // The kept session's offer and connected host; only while Held().
  const EhloOffer& Offer() const { return kept_->offer; }
  const std::string& Host() const { return kept_->host; }
  // No session is kept any more (its connection is closed elsewhere, or goes on in a session).
  void Forget() { kept_.reset(); }

 private:
  struct Kept {
    SessionKey key;
    EhloOffer offer;
    std::string host;
    platform::Deadline idle_since;
  };
  std::optional<Kept> kept_;
};

// Ends the kept session: QUIT where the connection still stands (the reply is not waited
// for), then the connection is closed. False when QUIT could not be sent; true also when no
// session was kept.
bool EndKeptSession(KeptSession& kept, std::unique_ptr<platform::TcpConnection>& socket,
                    const platform::Clock& clock);

}  // namespace letterdove::mail
