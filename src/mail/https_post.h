// One HTTPS POST of a form (HTTP/1.1, RFC 9110 and 9112) to a token endpoint, through the
// sockets layer and TLS channel the SMTP session uses, verified the same way: the chain
// against the system's store or a given file of authorities, the name against the URL's host.
// Nothing goes to a server whose certificate was not accepted. The whole exchange (connect,
// handshake, request, answer) ends at one deadline, and the answer is bounded in size. The
// request and the answer carry credentials: both are held as SecretText and every buffer that
// saw them is wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/secret_text.h"
#include "platform/tcp_client.h"

namespace letterdove::mail {

// The largest answer taken, header and body: a token answer is a few kilobytes.
inline constexpr size_t kMaxHttpAnswerBytes = 64 * 1024;

struct HttpsUrl {
  std::string host;       // as connected to: a name, a dotted IPv4 address or "[v6]"
  uint16_t port = 443;
  std::string target;     // the path and query, "/" when the URL has none
  std::string authority;  // the Host header: the host, and ":port" when the URL gave one
};

// An "https://host[:port][/path][?query]" URL (scheme and host in any letter case); none for
// any other scheme, user information, a fragment, a port outside 1..65535, or a byte outside
// printable ASCII.
std::optional<HttpsUrl> ParseHttpsUrl(std::string_view url);

// The outcome of reading an HTTP answer from the bytes received so far.
struct HttpAnswer {
  enum class State { kIncomplete, kComplete, kMalformed };
  State state = State::kIncomplete;
  int status = 0;             // the final status code (interim 1xx answers are passed over)
  platform::SecretText body;  // with the chunked coding removed
};

// Reads `bytes`, everything received on the connection so far; `closed` tells that the server
// has closed it (which ends a body without Content-Length or chunked coding).
HttpAnswer ReadHttpAnswer(std::string_view bytes, bool closed);

struct HttpsExchange {
  enum class Outcome {
    kAnswered,     // status and body hold the answer
    kUnreachable,  // no connection was made
    kTlsFailed,    // the handshake or the certificate check failed; nothing was sent
    kTimedOut,     // the deadline passed before the answer was complete
    kBroken,       // the connection failed, or the answer was malformed or too large
  };
  Outcome outcome = Outcome::kBroken;
  int status = 0;
  platform::SecretText body;
  std::string detail;  // what went wrong (the TLS reason), never a credential
};

struct HttpsPostRequest {
  platform::SocketLayer* sockets = nullptr;
  std::shared_ptr<const platform::Clock> clock;
  const HttpsUrl* url = nullptr;
  bool verify = true;            // the server's chain and name are checked
  std::string_view ca_file{};    // PEM authorities; empty: the system's trust store
  platform::Deadline deadline{};
};

// POSTs `form` (application/x-www-form-urlencoded) and reads the answer.
HttpsExchange HttpsPostForm(const HttpsPostRequest& request, const platform::SecretText& form);

}  // namespace letterdove::mail
