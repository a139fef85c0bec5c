// The SMTP session SendMail runs once its checks passed: connection attempts over the host
// list, the dialogue, the data phase, the clean-up of sent attachments and QUIT, or, with
// KeepConnection, the session kept open for the next message, which goes on from RSET.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "compose/compose_buffers.h"
#include "compose/dkim_signer.h"
#include "compose/message_fields.h"
#include "letterdove/results.h"
#include "mail/kept_session.h"
#include "mail/delivery_notification.h"
#include "mail/oauth_token.h"
#include "mail/session_log.h"
#include "platform/attachment.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"

namespace letterdove::mail {

// What a session reads.
struct SessionSettings {
  platform::SocketLayer* Sockets = nullptr;        // null: no sockets layer
  std::shared_ptr<const platform::Clock> Clock;    // every deadline and pause of the session
  int32_t Port = 25;                               // its low 16 bits are the TCP port
  int32_t TimeOutSpan = 180;                       // seconds, at least 1
  bool ClearAttachments = false;                   // delete the attachments once sent
  std::span<const std::string> RecipientList;      // the envelope recipients
  compose::MessageFields Message;                  // what is composed; FromAddress the sender
  // Secure submission: with Security 1 (STARTTLS required) or 2 (implicit TLS) or a UserName
  // the dialogue is EHLO's, with TLS, AUTH and SIZE; otherwise the plain HELO dialogue.
  int16_t Security = 0;
  bool TlsVerify = true;               // the server's chain and name are checked
  std::string_view TlsCAFile{};        // PEM authorities; empty: the system's trust store
  std::string_view UserName{};         // not empty: AUTH inside TLS
  std::string_view Password{};         // or the bearer token; the caller wipes its copy
  std::string_view AuthMethod{};       // "", "PLAIN", "LOGIN" or "XOAUTH2"
  std::string_view HeloName{};         // empty: the machine's name
  // Not null: XOAUTH2 fetches its own token from here (when AuthMethod is XOAUTH2, or empty
  // and the server offers it) instead of taking Password.
  OAuthTokenSource* OAuth = nullptr;
  // The text properties whose put was refused since the last session (a NUL in the value),
  // named in the log.
  std::span<const std::string> RefusedPuts{};
  // The plain dialogue greets with EHLO (and with HELO again when EHLO is refused with 500 or
  // 502) so that the server's extensions can be seen. Whoever needs an extension without TLS
  // sets it: delivery status notifications, a kept connection.
  bool GreetWithEhlo = false;
  DsnRequest Dsn{};  // sent only to a server whose EHLO offers DSN
  std::span<const compose::DkimKey> DkimKeys{};  // not empty: each message signed with these
  // Keep the session open after the message (no QUIT) for the next one (GreetWithEhlo lets a
  // Security 0 session see PIPELINING).
  bool KeepConnection = false;
};

// What a session changes: the component keeps these between sessions.
struct SessionState {
  std::string& RemoteHost;  // the host list; keeps the connected host and those after it
  std::unique_ptr<platform::TcpConnection>& MailSocket;  // closed and replaced by a new one
  std::string& ServerResponse;  // the server's last reply, whole
  int32_t& SessionResult;       // the result of a session that ended with 0 or 3..8
  std::vector<platform::Attachment>& Attachments;  // the sent ones go when ClearAttachments
  compose::ComposeBuffers& ComposeWork;
  std::string& MessageID;  // of the last message composed
  std::string& TlsStatus;  // the session's TLS outcome; emptied when a new connection starts
  std::string& OAuthStatus;  // the session's token request outcome; emptied at its start
  KeptSession& Kept;         // the session kept from the last message, if any
  uint64_t MessageBytes = 0;  // set by the session: the bytes of the message composed
};

// How a session ended: the result of SendMail for a mail that passed PrepareSend (kSent,
// kNoConnection .. kQuitFailed, kAttachmentNotDeleted, kSocketsUnavailable, or of the secure
// dialogue kMalformedAddress .. kMessageTooLarge, kNoOAuthToken) and, unless it is kSent, why in
// one line. A kept session that serves the message is checked with RSET before anything of the
// message is sent; found dead, it is replaced once by a new connection for the same message.
// Any failure ends the kept session.
struct SessionOutcome {
  SendMailResult result = SendMailResult::kSent;
  std::string problem;
};

// Runs the session. A failure's text is also the last entry the session log gets.
[[nodiscard]] SessionOutcome RunSmtpSession(const SessionSettings& settings, SessionLog& log,
                                            SessionState& state);

}  // namespace letterdove::mail
