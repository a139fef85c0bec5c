// A neutral SMTP server for the TLS benchmarks (bench/smtp/run_tls.py, run_batch.py): it
// accepts every message and keeps nothing, in plain text or after STARTTLS, so that clients are
// timed against the same server whether they encrypt or not. One thread per connection;
// 127.0.0.1 only. Options:
//   --auth           offer AUTH PLAIN LOGIN inside TLS and take any credentials
//   --pipelining     offer PIPELINING
//   --close-after N  close the connection after every N messages (before the client's next
//                    command), as a server that ends idle or long sessions does
// The command XSTATS answers the counts so far: connections, TLS handshakes and those that
// resumed a session, messages taken, and round trips: the times the server, having answered
// MAIL FROM, RCPT TO or DATA, had to wait for the client's next bytes (3 a message without
// pipelining, 1 with it).
//
//   letterdove_tls_sink CERT_PEM KEY_PEM [OPTIONS]
//
// Prints "ready PORT" once it listens; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

SSL_CTX* context = nullptr;
bool offer_auth = false;
bool offer_pipelining = false;
long close_after = 0;

std::atomic<long> connections{0}, handshakes{0}, resumed{0}, messages{0}, round_trips{0};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }

  bool Send(const std::string& text) {
    if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // More bytes into the buffer; false when the client closed.
  bool More() {
    char chunk[256 * 1024];
    const long got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                     : ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  bool Line(std::string& line) {
    size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!More()) return false;
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

  // Reads and drops the data up to the end marker, holding only the last bytes. The client
  // waits for the reply after the marker, so the marker ends what it sent: only the tail is
  // looked at, and the sink stays faster than any client.
  bool Data() {
    static constexpr std::string_view kMarker = "\r\n.\r\n";
    for (;;) {
      if (std::string_view(buffer_).ends_with(kMarker)) {
        buffer_.clear();
        return true;
      }
      if (buffer_.size() > 4) buffer_.erase(0, buffer_.size() - 4);
      if (!More()) return false;
    }
  }

  bool StartTls() {
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) return false;
    ++handshakes;
    if (SSL_session_reused(ssl_) == 1) ++resumed;
    return true;
  }

  // Counts a round trip when the client sent nothing beyond what was just answered.
  void CountWait() {
    if (buffer_.empty()) ++round_trips;
  }

  void Serve() {
    ++connections;
    if (!Send("220 tls-sink.localhost ESMTP\r\n")) return;
    std::string line;
    long taken = 0;
    while (Line(line)) {
      std::string verb = line.substr(0, 4);
      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      bool sent = true;
      if (verb == "EHLO") {
        sent = Send(std::string("250-tls-sink.localhost\r\n") +
                    (ssl_ == nullptr ? "250-STARTTLS\r\n" : "") +
                    (ssl_ != nullptr && offer_auth ? "250-AUTH PLAIN LOGIN\r\n" : "") +
                    (offer_pipelining ? "250-PIPELINING\r\n" : "") +
                    "250-SIZE 1000000000\r\n250 8BITMIME\r\n");
      } else if (verb == "STAR") {
        if (!Send("220 go ahead\r\n") || !buffer_.empty() || !StartTls()) return;
      } else if (verb == "AUTH") {
        // PLAIN with its initial response is answered at once; LOGIN and PLAIN without one
        // get their challenges.
        const bool login = line.size() >= 10 && (line[5] == 'L' || line[5] == 'l');
        const bool initial = !login && line.size() > 11;
        for (int asked = 0; sent && asked < (login ? 2 : initial ? 0 : 1); ++asked) {
          sent = Send("334 \r\n") && Line(line);
        }
        sent = sent && Send("235 2.7.0 accepted\r\n");
      } else if (verb == "MAIL" || verb == "RCPT") {
        sent = Send("250 ok\r\n");
        CountWait();
      } else if (verb == "XSTA") {
        sent = Send("250 connections=" + std::to_string(connections) +
                    " handshakes=" + std::to_string(handshakes) +
                    " resumed=" + std::to_string(resumed) + " messages=" +
                    std::to_string(messages) + " round_trips=" + std::to_string(round_trips) +
                    "\r\n");
      } else if (verb == "DATA") {
        sent = Send("354 go ahead\r\n");
        CountWait();
        sent = sent && Data() && Send("250 2.0.0 dropped\r\n");
        ++messages;
        if (sent && close_after > 0 && ++taken % close_after == 0) return;
      } else if (verb == "QUIT") {
        Send("221 bye\r\n");
        return;
      } else {
        sent = Send("250 ok\r\n");
      }
      if (!sent) return;
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CERT_PEM KEY_PEM [--auth] [--pipelining] [--close-after N]\n",
                 argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--auth") {
      offer_auth = true;
    } else if (option == "--pipelining") {
      offer_pipelining = true;
    } else if (option == "--close-after" && i + 1 < argc) {
      close_after = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  // Records read many at a time: without read-ahead each costs two system calls, and the
  // server, not the client, would set the pace.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 256 * 1024);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener, 64) || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address),
                                              &length)) {
    std::perror("listen");
    return 1;
  }
  std::printf("ready %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // TLS 1.3 sends its session tickets before the first reply: with Nagle's algorithm the reply
    // would wait for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread([client] { Connection(client).Serve(); }).detach();
  }
}
