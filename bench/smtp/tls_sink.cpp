// A neutral SMTP server for the TLS benchmark (bench/smtp/run_tls.py): it accepts every
// message and keeps nothing, in plain text or after STARTTLS, so that clients are timed against
// the same server whether they encrypt or not. One thread per connection; 127.0.0.1 only.
//
//   letterdove_tls_sink CERT_PEM KEY_PEM
//
// Prints "ready PORT" once it listens; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

SSL_CTX* context = nullptr;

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
    return ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
  }

  void Serve() {
    if (!Send("220 tls-sink.localhost ESMTP\r\n")) return;
    std::string line;
    while (Line(line)) {
      std::string verb = line.substr(0, 4);
      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      bool sent = true;
      if (verb == "EHLO") {
        sent = Send(std::string("250-tls-sink.localhost\r\n") +
                    (ssl_ == nullptr ? "250-STARTTLS\r\n" : "") +
                    "250-SIZE 1000000000\r\n250 8BITMIME\r\n");
      } else if (verb == "STAR") {
        if (!Send("220 go ahead\r\n") || !buffer_.empty() || !StartTls()) return;
      } else if (verb == "DATA") {
        sent = Send("354 go ahead\r\n") && Data() && Send("250 2.0.0 dropped\r\n");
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CERT_PEM KEY_PEM\n", argv[0]);
    return 2;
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
