// The SMTP connection's operations on MailSocket: reading one whole reply, sending bytes, and
// the HELO, MAIL FROM and RCPT TO command lines (CR and LF left out of their arguments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/mail_engine.h"

namespace letterdove::mail {

// A reply longer than this counts as a failed receive.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

// Receives until the reply is complete (its last line, the first whose fourth character is not
// "-", has arrived with its CR LF), the server closed, or TimeOutSpan seconds passed. Sets
// ServerResponse to the whole reply and answers the number its first three characters form
// (leading white space skipped, an optional sign, digits; 0 when there are none). A failed or
// expired receive answers 0 with ServerResponse empty; a closed connection answers what arrived.
int32_t ReadReply(CMailEngine& engine);

// Sends bytes on MailSocket; false when the send failed or there is no connection.
bool SendText(CMailEngine& engine, std::string_view bytes);

// "HELO <name>\r\n"; false when the send failed.
bool SendHelo(CMailEngine& engine, const std::string& host);
// "EHLO <name>\r\n"; false when the send failed.
bool SendEhlo(CMailEngine& engine, const std::string& host);
// "MAIL FROM:<address>\r\n", with `parameters` (" SIZE=123 SMTPUTF8") before the CR LF;
// 1 when the send failed, else 0.
int32_t SendMailFrom(CMailEngine& engine, const std::string& address,
                     std::string_view parameters = {});
// "RCPT TO:<address>\r\n"; 1 when the send failed, else 0.
int32_t SendRcptTo(CMailEngine& engine, const std::string& address);

// The name this machine greets with: its fully qualified host name when it has one (a name
// with a dot), else the address literal of the connection's local address ("[192.0.2.10]",
// "[IPv6:2001:db8::1]").
std::string LocalHeloName(const platform::TcpConnection& connection);

}  // namespace letterdove::mail
