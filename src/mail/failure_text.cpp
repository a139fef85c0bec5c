/*
 * Builds the sentences that explain a failed delivery. Each stage (connecting, greeting, later
 * steps, TLS handshake) has its own function, which picks the wording by failure kind or outcome
 * and adds advice where a setting may help. Server replies pass through ReplyLine and OneLine, so
 * their line breaks cannot split the text. No state is kept between calls.
 */
#include "mail/failure_text.h"

#include <string>

namespace letterdove::mail {
namespace {

using Kind = platform::ConnectFailure::Kind;
using TlsKind = platform::TlsFailure::Kind;
using Outcome = SmtpConnection::Outcome;

constexpr uint16_t kImplicitTlsPort = 465;

std::string Seconds(int64_t seconds) { return std::to_string(seconds) + " s"; }

std::string WithinTimeOutSpan(int32_t time_out_span) {
  return "within " + Seconds(time_out_span) + " (TimeOutSpan)";
}

// Gives "1 attempt in 2 s" or "9 attempts in 9 s"; the time is in whole seconds, so a quick
// failure reads "0 s".
std::string AttemptsIn(const ConnectAttempts& attempts) {
  return std::to_string(attempts.attempts) + (attempts.attempts == 1 ? " attempt" : " attempts") +
         " in " + Seconds(attempts.elapsed.count());
}

// The first line of a reply, on one line.
std::string ReplyLine(std::string_view reply) {
  const size_t end = reply.find("\r\n");
  // A multi-line reply says most in its last line ("550-..." "550 5.1.1 user unknown").
  std::string_view line = reply.substr(0, end);
  // For "550-No\r\n550 5.1.1 unknown\r\n" something follows the first CR LF, so the last line is
  // looked for. A single line that merely ends in CR LF fails this test and is used as it is.
  if (end != std::string_view::npos && end + 2 < reply.size()) {
    // The final CR LF has to go first; otherwise rfind would find that one and leave an empty
    // line.
    std::string_view rest = reply.substr(0, reply.size() - (reply.ends_with("\r\n") ? 2 : 0));
    const size_t last = rest.rfind("\r\n");
    if (last != std::string_view::npos) line = rest.substr(last + 2);
  }
  return OneLine(line);
}

}  // namespace

// The cast wraps ports outside the 16-bit range: 65561 is shown as 25, and -1 as 65535.
std::string ServerPlace(std::string_view host, int32_t port) {
  return std::string(host) + ":" + std::to_string(static_cast<uint16_t>(port));
}

// The limit counts input bytes, so the result can be longer: each control byte grows to four
// characters, and "..." is added after a cut. "a\r\nb\t" becomes "a b\x09".
std::string OneLine(std::string_view text, size_t limit) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (const char c : text.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r' || byte == '\n') {
      // A run of CR and LF gives one blank, and none at the start of the text.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else if (byte < 32 || byte == 127) {
      line.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (text.size() > limit) line += "...";
  return line;
}

std::string ConnectFailureText(const ConnectAttempts& attempts) {
  std::string text = "connecting to " + ServerPlace(attempts.host, attempts.port) + ": ";
  const std::string& detail = attempts.failure.detail;
  switch (attempts.failure.kind) {
    case Kind::kNoSuchHost:
      // The one kind reported without the number of attempts and the time spent.
      return text + "no such host (name not found) — check RemoteHost";
    case Kind::kLookupFailed:
      return text + "the name could not be looked up (" +
             (detail.empty() ? std::string("temporary resolver failure") : detail) + "; " +
             AttemptsIn(attempts) + ")";
    case Kind::kRefused:
      return text + "connection refused (" + AttemptsIn(attempts) +
             ") — check RemoteHost and Port, and that the server runs";
    case Kind::kTimedOut:
      return text + "no answer " + WithinTimeOutSpan(attempts.time_out_span) + " (" +
             AttemptsIn(attempts) + ") — check RemoteHost, Port and the firewall";
    case Kind::kUnreachable:
      return text + "unreachable (" + detail + "; " + AttemptsIn(attempts) + ")";
    case Kind::kOther:
    case Kind::kNone:
      break;
  }
  // Reached by the two kinds that break out of the switch; the detail and its "; " are left out
  // together when there is none.
  return text + "not connected (" + (detail.empty() ? "" : detail + "; ") +
         AttemptsIn(attempts) + ")";
}

std::string StepFailureText(std::string_view step, Outcome outcome, std::string_view reply,
                            int32_t time_out_span) {
  const std::string name(step);
  switch (outcome) {
    case Outcome::kSendFailed:
      return name + " could not be sent: the connection broke";
    case Outcome::kTimedOut:
      return "no reply to " + name + " " + WithinTimeOutSpan(time_out_span);
    case Outcome::kClosed:
      // A server may answer and then close. If it left a reply, the switch is left and that reply
      // is quoted below as the refusal, since it says more than the closing does.
      if (reply.empty()) return "the server closed the connection after " + name;
      break;
    case Outcome::kTooLong:
      return "the reply to " + name + " is longer than 64 KiB";
    case Outcome::kBroken:
      return "the connection broke while waiting for the reply to " + name;
    case Outcome::kReplied:
      break;
  }
  return "the server refused " + name + ": " + ReplyLine(reply);
}

std::string GreetingFailureText(Outcome outcome, std::string_view reply, int32_t time_out_span,
                                int32_t port, int16_t security) {
  // Tested before the reply, so a time-out is reported as silence even if part of a greeting had
  // arrived.
  if (outcome == Outcome::kTimedOut) {
    std::string text = "no greeting " + WithinTimeOutSpan(time_out_span);
    // The port is cut to 16 bits as in ServerPlace, so 66001 also counts as 465. With Security 2
    // already set the advice would be pointless.
    if (security != 2 && static_cast<uint16_t>(port) == kImplicitTlsPort) {
      text += " — port 465 expects TLS at once: set Security 2";
    }
    return text;
  }
  // Any text the server sent is quoted, even when the connection ended afterwards; only outcomes
  // with an empty reply go on to StepFailureText.
  if (outcome == Outcome::kReplied || !reply.empty()) {
    return "the server's greeting is not 220: " + ReplyLine(reply);
  }
  return StepFailureText("the greeting", outcome, reply, time_out_span);
}

std::string TlsFailureText(const platform::TlsFailure& failure, std::string_view status,
                           int16_t security, int32_t time_out_span) {
  std::string text = "TLS handshake: ";
  // Most branches use this: the failure's own reason, or the channel's status when there is none.
  // The verdict adds its own leading blank and parentheses, so it can be appended even when empty.
  const std::string why = failure.reason.empty() ? std::string(status) : failure.reason;
  const std::string verdict = failure.certificate.empty() ? "" : " (" + failure.certificate + ")";
  switch (failure.kind) {
    case TlsKind::kUntrusted:
      return text + why + verdict + " — set TlsCAFile to the relay's authority";
    case TlsKind::kNameMismatch:
      return text + why + verdict +
             " — use the name the certificate holds as RemoteHost";
    case TlsKind::kExpired:
      return text + why + verdict + " — the server's certificate must be renewed";
    case TlsKind::kCertificate:
      return text + why + verdict;
    case TlsKind::kNotTls:
      // The advice depends on the mode: under Security 2 the port may want STARTTLS instead, while
      // in the other modes there is no such setting to suggest.
      return text + why + (security == 2
                               ? " — the server does not speak TLS at once on this port: set "
                                 "Security 1 for STARTTLS (port 587) or check Port"
                               : " — the server does not speak TLS");
    case TlsKind::kNoCommonVersion:
      return text + why + " — the server offers no TLS 1.2 or later, or no common cipher";
    case TlsKind::kAuthorities:
      // Here the status always leads and the reason is only an addition in parentheses, unlike
      // `why`, which holds one or the other.
      return text + std::string(status) + (failure.reason.empty() ? "" : " (" + failure.reason + ")") +
             " — set TlsCAFile to a readable PEM file of authorities";
    case TlsKind::kClosed:
      return text + "the server closed the connection";
    case TlsKind::kTimedOut:
      return text + "did not finish " + WithinTimeOutSpan(time_out_span);
    case TlsKind::kOther:
    case TlsKind::kNone:
      break;
  }
  return text + OneLine(why);
}

}  // namespace letterdove::mail
