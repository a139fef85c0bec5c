// The token endpoint's URL and the reading of its HTTP answer: framing by Content-Length, by
// the chunked coding and by the server's close, and the answers that must not be read at all.
#include "mail/https_post.h"

#include <gtest/gtest.h>

#include <string>

namespace letterdove::mail {
namespace {

// Each URL goes through ParseHttpsUrl and must either yield all four expected parts or be refused
// whole. A user name, a fragment, a blank, a line break or a non-ASCII byte is a reason to refuse,
// not something to strip or repair.
TEST(HttpsUrl, TakesHttpsUrlsOnly) {
  struct Case {
    std::string url;
    std::string host;  // empty: refused
    // Port 0, port 65536, an empty port and "8x" are all refused, so a parsed port lies between 1
    // and 65535; the 0 in the refused rows is only a filler.
    uint16_t port;
    std::string target;
    // Host and port as one text, the port left out when the URL names none: "h.test", but
    // "localhost:8443". An IPv6 host keeps its brackets, which part its own colons from the one
    // before the port.
    std::string authority;
  };
  const Case cases[] = {
      {"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token",
       "login.microsoftonline.com", 443, "/contoso.onmicrosoft.com/oauth2/v2.0/token",
       "login.microsoftonline.com"},
      {"HTTPS://oauth2.googleapis.com/token", "oauth2.googleapis.com", 443, "/token",
       "oauth2.googleapis.com"},
      {"https://localhost:8443", "localhost", 8443, "/", "localhost:8443"},
      {"https://127.0.0.1:9/t?x=1", "127.0.0.1", 9, "/t?x=1", "127.0.0.1:9"},
      {"https://h.test?x", "h.test", 443, "/?x", "h.test"},
      {"https://[::1]:8443/token", "[::1]", 8443, "/token", "[::1]:8443"},
      {"http://oauth2.googleapis.com/token", "", 0, "", ""},
      {"https://", "", 0, "", ""},
      {"https://user:pw@h.test/token", "", 0, "", ""},
      {"https://h.test/token#frag", "", 0, "", ""},
      {"https://h.test:0/", "", 0, "", ""},
      {"https://h.test:65536/", "", 0, "", ""},
      {"https://h.test:/", "", 0, "", ""},
      {"https://h.test:8x/", "", 0, "", ""},
      {"https://h test/", "", 0, "", ""},
      {"https://h.test/a\r\nHost: evil", "", 0, "", ""},
      {"https://h\xc3\xbc.test/", "", 0, "", ""},
      {"https://[::1/", "", 0, "", ""},
      {"https://:443/", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<HttpsUrl> got = ParseHttpsUrl(c.url);
    // Refused rows stop here, because an empty optional has no parts to compare.
    if (c.host.empty()) {
      EXPECT_FALSE(got) << c.url;
      continue;
    }
    // An ASSERT, since the lines below dereference the result; it ends the whole test at the first
    // valid URL that was refused.
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
    EXPECT_EQ(got->authority, c.authority) << c.url;
  }
}

// Runs ReadHttpAnswer on the bytes received so far. What matters is the line between kIncomplete,
// where more bytes could still finish the answer, and kMalformed, where none could.
TEST(HttpAnswer, ReadsEachFraming) {
  using State = HttpAnswer::State;
  struct Case {
    const char* name;
    std::string bytes;
    // Whether the server has closed the connection, which can change the verdict on the same
    // bytes: two bytes of a promised ten are kIncomplete while it is open and kMalformed once it
    // is closed.
    bool closed;
    State state;
    int status;
    std::string body;
  };
  // Stops after a header line, without the blank line that ends the head, so each case can add its
  // own framing header first.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  // In the chunked case "2;x=y" announces 2 bytes and its extension is ignored; "D" is hexadecimal
  // for 13, the length of the second piece. The pieces join to a body of 15 bytes, and the trailer
  // line stays out of it.
  const Case cases[] = {
      {"content length", head + "Content-Length: 4\r\n\r\n{}ab", false, State::kComplete, 200,
       "{}ab"},
      {"content length, body still coming", head + "Content-Length: 10\r\n\r\n{}", false,
       State::kIncomplete, 0, ""},
      {"content length, closed early", head + "Content-Length: 10\r\n\r\n{}", true,
       State::kMalformed, 0, ""},
      {"head still coming", "HTTP/1.1 200 OK\r\nContent-Le", false, State::kIncomplete, 0, ""},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\n{\"\r\nD\r\na\":\"0123456\"}"
                         "\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, State::kComplete, 200, "{\"a\":\"0123456\"}"},
      {"chunked, last chunk missing", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n",
       false, State::kIncomplete, 0, ""},
      {"chunked, bad size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       false, State::kMalformed, 0, ""},
      {"chunked, chunk longer than its size",
       head + "Transfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", false, State::kMalformed,
       0, ""},
      {"until the close", head + "\r\n{\"error\":\"x\"}", true, State::kComplete, 200,
       "{\"error\":\"x\"}"},
      {"until the close, still open", head + "\r\n{", false, State::kIncomplete, 0, ""},
      {"an interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\n{}",
       false, State::kComplete, 400, "{}"},
      {"HTTP/1.0 and no reason", "HTTP/1.0 401\r\nContent-Length: 0\r\n\r\n", false,
       State::kComplete, 401, ""},
      {"two different lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       false, State::kMalformed, 0, ""},
      {"another coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", false,
       State::kMalformed, 0, ""},
      {"a folded header line", head + "X-A: 1\r\n folded\r\nContent-Length: 0\r\n\r\n", false,
       State::kMalformed, 0, ""},
      {"a blank before the colon", head + "Content-Length : 0\r\n\r\n", false,
       State::kMalformed, 0, ""},
      {"a signed length", head + "Content-Length: +2\r\n\r\n{}", false, State::kMalformed, 0,
       ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::kMalformed, 0, ""},
      {"a switch of protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, State::kMalformed, 0,
       ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer got = ReadHttpAnswer(c.bytes, c.closed);
    EXPECT_EQ(got.state, c.state) << c.name;
    // Status and body are compared for complete answers only; the 0 and "" in the other rows are
    // fillers.
    if (c.state != State::kComplete) continue;
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body.View(), c.body) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::mail
