/*
 * Sends one form by HTTPS POST and reads the answer. ParseHttpsUrl checks and splits the address
 * beforehand; HttpsPostForm then connects, starts TLS, sends the request and receives until
 * ReadHttpAnswer finds the answer complete or malformed, or until the deadline, an error or the
 * size limit stops it. ReadHttpAnswer keeps nothing between calls: it is given all bytes received
 * so far and starts again from the first. One deadline covers connecting, the handshake and
 * receiving.
 */
#include "mail/https_post.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"
#include "platform/tls_channel.h"

namespace letterdove::mail {
namespace {

using State = HttpAnswer::State;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::UpperCased(a) == platform::UpperCased(b);
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Digits only, no sign, no blanks; none on overflow.
std::optional<uint64_t> DecimalNumber(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars stops at the first character that is not a digit, so the end must be compared as
  // well: "12a" would otherwise read as 12.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The header block of one answer: its status and how its body is framed.
struct Head {
  // How the body ends is decided from these fields in ReadHttpAnswer: chunked comes before
  // content_length, and with neither the body runs until the connection closes.
  int status = 0;
  bool chunked = false;
  std::optional<uint64_t> content_length;
};

// Takes the block without the empty line that ends it, so its last line has no CR LF. False means
// the answer must be treated as malformed; `head` may then be partly filled.
bool ReadHead(std::string_view block, Head& head) {
  const size_t line_end = block.find("\r\n");
  const std::string_view status_line = block.substr(0, line_end);
  // "HTTP/1.1 200 OK"; the reason may be empty.
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." ||
      status_line[8] != ' ' || (status_line.size() > 12 && status_line[12] != ' ')) {
    return false;
  }
  // Exactly three characters are read, so the status is at most 999; "099" is refused by the lower
  // bound.
  const std::optional<uint64_t> status = DecimalNumber(status_line.substr(9, 3));
  if (!status || *status < 100) return false;
  head.status = static_cast<int>(*status);
  size_t at = line_end == std::string_view::npos ? block.size() : line_end + 2;
  while (at < block.size()) {
    size_t end = block.find("\r\n", at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    // A folded line (obsolete) or a name with blanks is read differently by different parsers.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    // A blank is no token character, so "Content-Length : 5" fails here, as does a folded line
    // that happens to contain a colon.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    const std::string_view value = platform::Trimmed(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Length")) {
      const std::optional<uint64_t> length = DecimalNumber(value);
      // Repeating the same length is accepted; two different lengths would leave the end of the
      // body in doubt.
      if (!length || (head.content_length && *head.content_length != *length)) return false;
      head.content_length = length;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      // Only the chunked coding alone is read; any other coding is refused.
      if (!EqualsIgnoringCase(value, "chunked")) return false;
      head.chunked = true;
    }
  }
  return true;
}

// The chunked coding (RFC 9112 section 7.1): size lines in hexadecimal with optional
// extensions, the last chunk of size 0, trailer lines, an empty line.
State Dechunk(std::string_view bytes, platform::SecretText& body) {
  // For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5 and `at` becomes 3; "hello" and its CR LF
  // move `at` to 10, the "0" line moves it to 13, and the empty line there completes the body.
  size_t at = 0;
  for (;;) {
    const size_t line_end = bytes.find("\r\n", at);
    if (line_end == std::string_view::npos) return State::kIncomplete;
    std::string_view size_text = bytes.substr(at, line_end - at);
    size_text = size_text.substr(0, size_text.find(';'));
    size_text = platform::Trimmed(size_text);
    uint64_t size = 0;
    const auto [end, error] =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    // Comparing `end` refuses trailing characters, and with them a "0x" prefix, which from_chars
    // reads as 0 followed by "x".
    if (size_text.empty() || error != std::errc() || end != size_text.data() + size_text.size()) {
      return State::kMalformed;
    }
    at = line_end + 2;
    if (size == 0) break;
    // Must come before 2 is added to the size: 2^64 - 1 would wrap round to 1 and could pass the
    // next test.
    if (size > kMaxHttpAnswerBytes) return State::kMalformed;
    if (bytes.size() - at < size + 2) return State::kIncomplete;
    if (bytes.substr(at + size, 2) != "\r\n") return State::kMalformed;
    body.Append(bytes.substr(at, size));
    at += size + 2;
  }
  for (;;) {  // trailer lines, then the empty line
    const size_t line_end = bytes.find("\r\n", at);
    if (line_end == std::string_view::npos) return State::kIncomplete;
    // A CR LF right at `at` is the empty line. Trailer lines before it are skipped without being
    // looked at.
    if (line_end == at) return State::kComplete;
    at = line_end + 2;
  }
}

}  // namespace

std::optional<HttpsUrl> ParseHttpsUrl(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. Refusing blanks and controls also keeps a CR LF out of the
    // request, into which HttpsPostForm copies target and authority unchanged.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || !EqualsIgnoringCase(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  if (url.find('#') != std::string_view::npos) return std::nullopt;
  const size_t authority_end = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authority_end);
  // Only the authority is searched, so user information is refused while an "@" in the path or
  // query is allowed.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  HttpsUrl parsed;
  parsed.authority = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    // The shortest literal that passes is "[::]", whose bracket closes at index 3.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so "a:1:2" yields the port "1:2", which DecimalNumber
    // refuses. An IPv6 address without brackets does not get through either.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (host.empty()) return std::nullopt;
  }
  // A name of letters, digits, '-', '.' and '_', or an IPv6 literal of hex digits and colons.
  const bool literal = host.front() == '[';
  const std::string_view inside = literal ? host.substr(1, host.size() - 2) : host;
  for (const char c : inside) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (literal ? !(alnum || c == ':' || c == '.') : !(alnum || c == '-' || c == '.' || c == '_')) {
      return std::nullopt;
    }
  }
  // The second test catches "host:", whose port is empty and is thus refused. With no colon at
  // all, parsed.port keeps its initial value.
  if (!port.empty() || authority.back() == ':') {
    const std::optional<uint64_t> number = DecimalNumber(port);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    parsed.port = static_cast<uint16_t>(*number);
  }
  parsed.host = std::string(host);
  const std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  // An empty target becomes "/", "?x=1" becomes "/?x=1", and "/p?x=1" stays as it is.
  parsed.target = target.empty() ? "/" : target.front() == '?' ? "/" + std::string(target)
                                                               : std::string(target);
  return parsed;
}

// `closed` tells whether more bytes can still come. When it is true the result is never
// kIncomplete, which is what ends the receive loop in HttpsPostForm.
HttpAnswer ReadHttpAnswer(std::string_view bytes, bool closed) {
  HttpAnswer answer;
  const auto unfinished = [&] {
    answer.state = closed ? State::kMalformed : State::kIncomplete;
    return std::move(answer);
  };
  size_t start = 0;
  std::optional<Head> final_head;
  while (!final_head) {
    const size_t head_end = bytes.find("\r\n\r\n", start);
    if (head_end == std::string_view::npos) return unfinished();
    Head read;
    // 101 would switch the connection to another protocol, so no HTTP answer could be read after
    // it.
    if (!ReadHead(bytes.substr(start, head_end - start), read) || read.status == 101) {
      answer.state = State::kMalformed;
      return answer;
    }
    start = head_end + 4;
    // An interim answer (100 Continue) is followed by the real one.
    if (read.status >= 200) final_head = read;
  }
  const Head& head = *final_head;
  answer.status = head.status;
  const std::string_view rest = bytes.substr(start);
  // These two never carry a body, whatever their headers say; waiting for one would last until the
  // deadline.
  if (head.status == 204 || head.status == 304) {
    answer.state = State::kComplete;
  } else if (head.chunked) {
    answer.state = Dechunk(rest, answer.body);
    if (answer.state == State::kIncomplete) return unfinished();
  } else if (head.content_length) {
    // Bytes beyond the stated length are ignored.
    if (rest.size() < *head.content_length) return unfinished();
    answer.body.Assign(rest.substr(0, *head.content_length));
    answer.state = State::kComplete;
  } else {
    if (!closed) return unfinished();
    answer.body.Assign(rest);
    answer.state = State::kComplete;
  }
  // Drops the chunks already decoded when a later one turned out malformed.
  if (answer.state != State::kComplete) answer.body.Clear();
  return answer;
}

// request.clock and request.url must not be null; request.sockets may be. Failures that set only
// `detail` leave `outcome` at the initial value HttpsExchange gives it.
HttpsExchange HttpsPostForm(const HttpsPostRequest& request, const platform::SecretText& form) {
  using Outcome = HttpsExchange::Outcome;
  HttpsExchange exchange;
  const platform::Clock& clock = *request.clock;
  if (request.sockets == nullptr || !request.sockets->Initialise()) {
    exchange.outcome = Outcome::kUnreachable;
    exchange.detail = "the sockets layer could not be initialised";
    return exchange;
  }
  std::unique_ptr<platform::TcpConnection> connection =
      request.sockets->CreateConnection(request.clock);
  const HttpsUrl& url = *request.url;
  if (connection == nullptr || !connection->Connect(url.host, url.port, request.deadline)) {
    // Connect reports only success or failure, so the clock decides whether it counts as a
    // time-out. The handshake and the sending are judged in the same way.
    exchange.outcome = clock.Now() >= request.deadline ? Outcome::kTimedOut : Outcome::kUnreachable;
    exchange.detail = "no connection to " + url.authority;
    return exchange;
  }
  // The deadline may have passed while connecting; without the lower bound the limit would be
  // negative.
  connection->SetSendStallLimit(std::max(request.deadline - clock.Now(),
                                         platform::Deadline::duration::zero()));
  platform::TlsOptions options;
  options.verify = request.verify;
  options.ca_file = std::string(request.ca_file);
  // The peer name is given without brackets, "[::1]" as "::1", while Connect gets the host with
  // them.
  options.peer_name = url.host.front() == '[' ? url.host.substr(1, url.host.size() - 2) : url.host;
  options.port = url.port;
  if (!connection->StartTls(options, request.deadline, exchange.detail)) {
    exchange.outcome = clock.Now() >= request.deadline ? Outcome::kTimedOut : Outcome::kTlsFailed;
    connection->Close();
    return exchange;
  }
  platform::SecretText message("POST ");
  message.Append(url.target);
  message.Append(" HTTP/1.1\r\nHost: ");
  message.Append(url.authority);
  // "Connection: close" lets an answer without a length or chunks end with the connection, the
  // case ReadHttpAnswer completes only once closed.
  message.Append(
      "\r\nUser-Agent: Letterdove/1.2\r\nAccept: application/json\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
      "Content-Length: ");
  message.Append(std::to_string(form.View().size()));
  message.Append("\r\n\r\n");
  message.Append(form.View());
  if (!connection->SendAll(message.View())) {
    exchange.outcome = clock.Now() >= request.deadline ? Outcome::kTimedOut : Outcome::kBroken;
    exchange.detail = "the request could not be sent";
    connection->Close();
    return exchange;
  }
  // The message holds a copy of the form, which is not needed while waiting for the answer.
  message.Clear();

  platform::SecretText received;
  std::string chunk(16 * 1024, '\0');
  for (;;) {
    size_t got = 0;
    const auto status = connection->Receive(chunk.data(), chunk.size(), got, request.deadline);
    // Appended before the status is examined, so bytes reported together with a close still count.
    received.Append(std::string_view(chunk.data(), got));
    platform::WipeText(chunk);
    using Receive = platform::ByteStream::ReceiveStatus;
    if (status == Receive::kTimedOut) {
      exchange.outcome = Outcome::kTimedOut;
      exchange.detail = "no complete answer in time";
      break;
    }
    if (status == Receive::kError) {
      exchange.detail = "the connection failed";
      break;
    }
    // Compares everything received, head and chunk framing included, so the largest possible body
    // is somewhat smaller than the limit.
    if (received.View().size() > kMaxHttpAnswerBytes) {
      exchange.detail = "the answer is larger than " + std::to_string(kMaxHttpAnswerBytes) +
                        " bytes";
      break;
    }
    // A close is no error here: the answer is read one last time with `closed` set, which makes it
    // either complete or malformed. While the connection is open, kIncomplete leads to the next
    // Receive.
    HttpAnswer answer = ReadHttpAnswer(received.View(), status == Receive::kClosed);
    if (answer.state == State::kMalformed) {
      exchange.detail = "the answer is not well-formed HTTP";
      break;
    }
    if (answer.state == State::kComplete) {
      exchange.outcome = Outcome::kAnswered;
      exchange.status = answer.status;
      exchange.body = answer.body;
      break;
    }
  }
  connection->Close();
  return exchange;
}

}  // namespace letterdove::mail
