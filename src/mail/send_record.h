// The event record of a send: when, the Message-ID, the result and its text, the transport, the
// host and port, the TLS version and cipher, the user name authenticated as, the server's last
// reply line, the number of recipients and their domains, the message's bytes and the
// milliseconds the send took. Never a password or token, an address's local part, the
// message's text or an attachment's content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "letterdove/results.h"
#include "platform/clock.h"
#include "platform/event_log.h"

namespace letterdove::mail {

struct SendEvent {
  platform::CalendarTime Time;         // UTC, when the send ended
  std::string_view MessageID;          // empty when no message was composed
  SendMailResult Result = SendMailResult::kSent;
  std::string_view Transport;          // "smtp", "sendmail" or "file"
  std::string_view Host;               // the host connected (or tried last); empty off SMTP
  int32_t Port = 0;                    // its low 16 bits are the TCP port; 0 off SMTP
  std::string_view TlsStatus;          // TlsStatus after the session
  std::string_view UserName;
  std::string_view ServerResponse;     // the last reply; only its last line is recorded
  std::span<const std::string> RecipientList;
  uint64_t Bytes = 0;
  int64_t Milliseconds = 0;
};

[[nodiscard]] platform::EventRecord SendRecord(const SendEvent& event);

}  // namespace letterdove::mail
