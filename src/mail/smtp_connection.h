// The SMTP connection: one operation per command of the dialogue on a byte stream with
// deadlines, and the reading of one whole reply. Command lines leave CR and LF out of their
// arguments. The stream may be plain TCP or any other ByteStream beneath it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"

namespace letterdove::mail {

// A reply longer than this counts as a failed receive.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

class SmtpConnection {
 public:
  // Runs on `stream` (null: no connection, every operation fails). A reply must be complete
  // within `reply_seconds` on `clock`; every reply read is stored in `server_response`.
  SmtpConnection(platform::ByteStream* stream, const platform::Clock& clock,
                 int32_t reply_seconds, std::string& server_response)
      : stream_(stream), clock_(clock), reply_seconds_(reply_seconds),
        server_response_(server_response) {}

  // Receives until the reply is complete (its last line, the first whose fourth character is
  // not "-", has arrived with its CR LF), the server closed, or the reply time passed; bytes
  // that came after it are kept for the next ReadReply. Stores the whole reply and answers the number its first three characters form (leading white
  // space skipped, an optional sign, digits; 0 when there are none). A failed or expired
  // receive answers 0 and stores an empty reply; a closed connection answers what arrived.
  [[nodiscard]] int32_t ReadReply();

  // Whether bytes arrived after the last reply read that no ReadReply has taken yet.
  [[nodiscard]] bool HoldsUnreadReply() const { return !unread_.empty(); }

  // The server's greeting: ReadReply.
  [[nodiscard]] int32_t Greeting() { return ReadReply(); }
  // The commands; each answers false when its line could not be sent.
  [[nodiscard]] bool Helo(std::string_view name);          // "HELO <name>"
  [[nodiscard]] bool Ehlo(std::string_view name);          // "EHLO <name>"
  [[nodiscard]] bool StartTls();                           // "STARTTLS"
  // "MAIL FROM:<address>" and `parameters` (" SIZE=123 SMTPUTF8") before the CR LF.
  [[nodiscard]] bool MailFrom(std::string_view address, std::string_view parameters = {});
  // "RCPT TO:<address>" and `parameters` (" NOTIFY=FAILURE ORCPT=rfc822;a@b") before the CR LF.
  [[nodiscard]] bool RcptTo(std::string_view address, std::string_view parameters = {});
  [[nodiscard]] bool Data();                               // "DATA"
  [[nodiscard]] bool EndOfData();                          // CR LF "." CR LF
  [[nodiscard]] bool Quit();                               // "QUIT"
  [[nodiscard]] bool Rset();                               // "RSET"

  // Sends bytes as they are (the message between DATA and its end, an AUTH line); false when
  // the send failed or there is no connection.
  [[nodiscard]] bool Send(std::string_view bytes);

  // How the last send or reply ended, for the text of a failure.
  enum class Outcome { kReplied, kSendFailed, kTimedOut, kClosed, kTooLong, kBroken };
  [[nodiscard]] Outcome LastOutcome() const { return outcome_; }
  [[nodiscard]] int32_t ReplySeconds() const { return reply_seconds_; }
  // Between StartGroup and SendGroup the commands gather their lines instead of sending them;
  // SendGroup sends the group in one write (RFC 2920 pipelining) and answers whether it went.
  void StartGroup();
  [[nodiscard]] bool SendGroup();

 private:
  bool SendCommandLine(std::string_view verb, std::string_view argument,
                       std::string_view ending);

  platform::ByteStream* stream_;
  const platform::Clock& clock_;
  int32_t reply_seconds_;
  std::string& server_response_;
  Outcome outcome_ = Outcome::kReplied;
  bool grouping_ = false;
  std::string group_;
  std::string unread_;  // received after the last reply
};

// The name this machine greets with: its fully qualified host name when it has one (a name
// with a dot), else the address literal of the connection's local address ("[192.0.2.10]",
// "[IPv6:2001:db8::1]").
std::string LocalHeloName(const platform::TcpConnection& connection);

}  // namespace letterdove::mail
