#include "mail/smtp_connection.h"

#include <algorithm>
#include <chrono>

#include "platform/host_name.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// One receive asks for this much; a reply is usually one short segment.
constexpr size_t kReceiveChunk = 4096;

// RFC 5321 section 4.2.1: every line of a multi-line reply but the last has "-" after the code.
// `scanned` is where the first line not yet known to be complete starts.
bool ReplyComplete(const std::string& reply, size_t& scanned) {
  for (;;) {
    const size_t end = reply.find("\r\n", scanned);
    if (end == std::string::npos) return false;
    const bool continued = end - scanned > 3 && reply[scanned + 3] == '-';
    scanned = end + 2;
    if (!continued) return true;
  }
}

// The code as the C runtime's atoi reads the first three characters.
int32_t ReplyCode(std::string_view reply) {
  const std::string_view head = reply.substr(0, 3);
  size_t at = 0;
  while (at < head.size() && platform::IsWhiteSpace(head[at])) ++at;
  bool negative = false;
  if (at < head.size() && (head[at] == '+' || head[at] == '-')) negative = head[at++] == '-';
  int32_t code = 0;
  for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at) {
    code = code * 10 + (head[at] - '0');
  }
  return negative ? -code : code;
}

}  // namespace

int32_t SmtpConnection::ReadReply() {
  // Bytes after the last reply belong to the next one: the replies to a group of commands may
  // arrive in one segment.
  std::string reply = std::move(unread_);
  unread_.clear();
  size_t scanned = 0;
  bool complete = ReplyComplete(reply, scanned);
  outcome_ = complete ? Outcome::kReplied : Outcome::kBroken;
  if (!complete && stream_ != nullptr && stream_->IsConnected()) {
    outcome_ = Outcome::kReplied;
    // One wait bounds the whole reply, however many segments it arrives in.
    const platform::Deadline deadline = clock_.Now() + std::chrono::seconds(reply_seconds_);
    while (!complete) {
      const size_t held = reply.size();
      // One byte more than the bound may hold, so that an oversized reply is recognised.
      const size_t room = std::min(kReceiveChunk, kMaxReplyBytes + 1 - held);
      reply.resize(held + room);
      size_t received = 0;
      const auto status = stream_->Receive(reply.data() + held, room, received, deadline);
      reply.resize(held + received);
      if (status == platform::ByteStream::ReceiveStatus::kClosed) {
        outcome_ = Outcome::kClosed;
        break;
      }
      if (status != platform::ByteStream::ReceiveStatus::kData || reply.size() > kMaxReplyBytes) {
        outcome_ = status == platform::ByteStream::ReceiveStatus::kTimedOut ? Outcome::kTimedOut
                   : status == platform::ByteStream::ReceiveStatus::kData   ? Outcome::kTooLong
                                                                            : Outcome::kBroken;
        server_response_.clear();
        return 0;
      }
      complete = ReplyComplete(reply, scanned);
    }
  }
  if (complete && scanned < reply.size()) {
    unread_.assign(reply, scanned);
    reply.resize(scanned);
  }
  server_response_ = std::move(reply);
  return ReplyCode(server_response_);
}

bool SmtpConnection::Send(std::string_view bytes) {
  if (grouping_) {
    group_.append(bytes);
    outcome_ = Outcome::kReplied;
    return true;
  }
  const bool sent = stream_ != nullptr && stream_->IsConnected() && stream_->SendAll(bytes);
  outcome_ = sent ? Outcome::kReplied : Outcome::kSendFailed;
  return sent;
}

void SmtpConnection::StartGroup() {
  grouping_ = true;
  group_.clear();
}

bool SmtpConnection::SendGroup() {
  grouping_ = false;
  const bool sent = Send(group_);
  group_.clear();
  return sent;
}

bool SmtpConnection::SendCommandLine(std::string_view verb, std::string_view argument,
                                     std::string_view ending) {
  const std::string cleaned = platform::WithoutLineBreaks(argument);
  std::string line;
  line.reserve(verb.size() + cleaned.size() + ending.size());
  line.append(verb).append(cleaned).append(ending);
  return Send(line);
}

bool SmtpConnection::Helo(std::string_view name) { return SendCommandLine("HELO ", name, "\r\n"); }

// RFC 5321 section 4.1.1.2 allows no blank between "FROM:" and the path; strict servers
// refuse the command with one.
bool SmtpConnection::MailFrom(std::string_view address, std::string_view parameters) {
  return SendCommandLine("MAIL FROM:<", address,
                         ">" + platform::WithoutLineBreaks(parameters) + "\r\n");
}

bool SmtpConnection::Ehlo(std::string_view name) { return SendCommandLine("EHLO ", name, "\r\n"); }

bool SmtpConnection::StartTls() { return Send("STARTTLS\r\n"); }

bool SmtpConnection::RcptTo(std::string_view address, std::string_view parameters) {
  return SendCommandLine("RCPT TO:<", address,
                         ">" + platform::WithoutLineBreaks(parameters) + "\r\n");
}

bool SmtpConnection::Data() { return Send("DATA\r\n"); }

bool SmtpConnection::EndOfData() { return Send("\r\n.\r\n"); }

bool SmtpConnection::Quit() { return Send("QUIT\r\n"); }

bool SmtpConnection::Rset() { return Send("RSET\r\n"); }

// RFC 5321 section 4.1.4: the client names itself, by its fully qualified domain name or,
// lacking one, by an address literal. Servers with the usual rules refuse a bare name.
std::string LocalHeloName(const platform::TcpConnection& connection) {
  const std::string name = platform::QualifiedHostName();
  if (name.find('.') != std::string::npos) return name;
  const std::string address = connection.LocalAddress();
  // RFC 5321 section 4.1.3: an IPv6 address literal carries its tag.
  if (address.find(':') != std::string::npos) return "[IPv6:" + address + "]";
  return "[" + address + "]";
}

}  // namespace letterdove::mail
