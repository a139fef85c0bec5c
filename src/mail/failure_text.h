// The one-line texts that say why a mail was not sent, for LastError and the session log:
// where it failed ("host:port"), what the server or the system answered, and, where a setting
// mends the cause, which one (" — set TlsCAFile to the relay's authority").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/smtp_connection.h"
#include "platform/tcp_client.h"
#include "platform/tls_channel.h"

namespace letterdove::mail {

// "host:port" as connected to; the port is the property's low 16 bits.
[[nodiscard]] std::string ServerPlace(std::string_view host, int32_t port);

// `text` on one line: CR and LF become blanks, other control bytes are written "\xNN", and
// anything past `limit` bytes is cut (a reply may be 64 KiB long).
[[nodiscard]] std::string OneLine(std::string_view text, size_t limit = 300);

// How the connection attempts to one host ended: "connecting to mx.test:25: connection
// refused (9 attempts in 9 s) — check RemoteHost and Port".
struct ConnectAttempts {
  std::string_view host;
  int32_t port = 25;
  platform::ConnectFailure failure;
  int attempts = 0;
  std::chrono::seconds elapsed{0};
  int32_t time_out_span = 0;
};
[[nodiscard]] std::string ConnectFailureText(const ConnectAttempts& attempts);

// A step of the dialogue that did not get the reply it needed: the reply itself, or what
// happened to the connection. `step` names the command ("HELO", "MAIL FROM").
[[nodiscard]] std::string StepFailureText(std::string_view step, SmtpConnection::Outcome outcome,
                                          std::string_view reply, int32_t time_out_span);

// The greeting that was not 220; a silent server on port 465 or under Security 0 or 1 is most
// likely one that expects TLS at once.
[[nodiscard]] std::string GreetingFailureText(SmtpConnection::Outcome outcome,
                                              std::string_view reply, int32_t time_out_span,
                                              int32_t port, int16_t security);

// A failed handshake: OpenSSL's reason, the certificate verdict, and the setting that mends it.
// `status` is the channel's own text (used when the failure has no reason of its own).
[[nodiscard]] std::string TlsFailureText(const platform::TlsFailure& failure,
                                         std::string_view status, int16_t security,
                                         int32_t time_out_span);

}  // namespace letterdove::mail
