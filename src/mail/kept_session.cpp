#include "mail/kept_session.h"

#include "mail/smtp_connection.h"

namespace letterdove::mail {

bool KeptSession::Serves(const SessionKey& key, platform::Deadline now,
                         std::chrono::seconds idle_limit) const {
  // Servers close idle sessions themselves (RFC 5321 section 4.5.3.2 lets them after five
  // minutes); past the time span the session is not relied on.
  return kept_.has_value() && kept_->key == key && now - kept_->idle_since <= idle_limit;
}

void KeptSession::Keep(SessionKey key, EhloOffer offer, std::string host,
                       platform::Deadline now) {
  kept_ = Kept{std::move(key), std::move(offer), std::move(host), now};
}

bool EndKeptSession(KeptSession& kept, std::unique_ptr<platform::TcpConnection>& socket,
                    const platform::Clock& clock) {
  if (!kept.Held()) return true;
  kept.Forget();
  if (socket == nullptr || !socket->IsConnected()) return true;
  std::string reply;
  SmtpConnection connection(socket.get(), clock, 1, reply);
  const bool sent = connection.Quit();
  socket->Close();
  return sent;
}

}  // namespace letterdove::mail
