#include "platform/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <chrono>

#include "platform/socket_wait.h"
#include "platform/tls_client_context.h"

namespace letterdove::platform {
namespace {

// Encrypted records gathered before they are written to the socket.
constexpr int kGatheredBytes = 256 * 1024;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

bool IsIpAddress(const std::string& name) {
  // Sixteen bytes hold the larger of the two results, an IPv6 address. A bracketed literal parses
  // as neither and counts as a name.
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

// Asks OpenSSL to check the certificate's name: an IP address against its IP entries, a name
// against its DNS entries (a wildcard only as a whole left-most label). The subject's common
// name never stands in for a missing DNS entry (RFC 6125 section 6.4.4 leaves that to legacy
// clients): a certificate without one verifies only the IP addresses it lists.
bool ExpectPeerName(SSL* ssl, const std::string& name) {
  // An empty name would switch the check off rather than match nothing.
  if (name.empty()) return false;
  if (IsIpAddress(name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                             X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  return SSL_set1_host(ssl, name.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl, const_cast<char*>(name.c_str())) == 1;
}

using FailureKind = TlsFailure::Kind;

FailureKind CertificateFailureKind(long verdict) {
  switch (verdict) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return FailureKind::kUntrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return FailureKind::kNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return FailureKind::kExpired;
    default:
      return FailureKind::kCertificate;
  }
}

// What OpenSSL's last error says of the peer: a plain-text server answers the client's hello
// with bytes that are no TLS record; a server of older versions only shares none.
FailureKind ProtocolFailureKind(unsigned long code) {
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return FailureKind::kOther;
  switch (ERR_GET_REASON(code)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
      return FailureKind::kNotTls;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
      return FailureKind::kNoCommonVersion;
    default:
      return FailureKind::kOther;
  }
}

std::string HandshakeFailure(SSL* ssl, int error, const TlsOptions& options,
                             TlsFailure& failure) {
  failure.reason = LastTlsLibraryError();
  if (options.verify) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
      failure.kind = CertificateFailureKind(verdict);
      failure.certificate = X509_verify_cert_error_string(verdict);
      if (failure.reason.empty()) failure.reason = "certificate verify failed";
      return "the server's certificate was not accepted: " + failure.certificate;
    }
  }
  if (error == SSL_ERROR_ZERO_RETURN ||
      (error == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET || errno == EPIPE))) {
    failure.kind = FailureKind::kClosed;
    return "the server closed the connection during the TLS handshake";
  }
  failure.kind = ProtocolFailureKind(ERR_peek_last_error());
  if (!failure.reason.empty()) return "the TLS handshake failed: " + failure.reason;
  return "the TLS handshake failed";
}

// The library's socket BIO writes with write(): a server that closed would raise SIGPIPE and
// end the whole process (a page's, a program's). Its writes go through this BIO instead, which
// sends with MSG_NOSIGNAL, so that a broken connection is only a failed write. Reads stay with
// the socket BIO.
int NoSignalWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  for (;;) {
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent >= 0) {
      *written = static_cast<size_t>(sent);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

long NoSignalControl(BIO*, int command, long, void*) {
  // Every byte is handed to the kernel at once: nothing to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int NoSignalCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* NoSignalMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket send without SIGPIPE");
    if (made != nullptr) {
      BIO_meth_set_write_ex(made, NoSignalWrite);
      BIO_meth_set_ctrl(made, NoSignalControl);
      BIO_meth_set_create(made, NoSignalCreate);
    }
    return made;
  }();
  return method;
}

// Sets `ssl` on `fd`: reads through the socket BIO, writes through NoSignalMethod's.
bool SetSocket(SSL* ssl, int fd) {
  const BIO_METHOD* method = NoSignalMethod();
  if (method == nullptr) return false;
  BIO* reads = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* writes = BIO_new(method);
  if (reads == nullptr || writes == nullptr) {
    BIO_free(reads);
    BIO_free(writes);
    return false;
  }
  BIO_set_data(writes, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl, reads, writes);
  return true;
}

}  // namespace

struct TlsChannel::State {
  std::shared_ptr<TlsClientContext> context;
  std::string session_key;  // the server's name and port: what its sessions are kept under
  SslPtr ssl;
  int fd = -1;
  const Clock* clock = nullptr;
};

TlsChannel::TlsChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because unique_ptr can delete State only where the type is complete.
TlsChannel::~TlsChannel() = default;

std::unique_ptr<TlsChannel> TlsChannel::Handshake(int fd, const TlsOptions& options,
                                                  const Clock& clock, Deadline deadline,
                                                  std::string& status,
                                                  TlsFailure* failure_out) {
  ERR_clear_error();
  TlsFailure ignored;
  TlsFailure& failure = failure_out != nullptr ? *failure_out : ignored;
  failure = TlsFailure{};
  // Until a cause is known the failure is of no particular kind.
  failure.kind = TlsFailure::Kind::kOther;
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->clock = &clock;
  state->context = TlsClientContext::For(options, status);
  if (!state->context) {
    // The trust configuration is the one part of a context that a setting (TlsCAFile) mends.
    if (status.find("trust") != std::string::npos ||
        status.find("authorities") != std::string::npos) {
      failure.kind = TlsFailure::Kind::kAuthorities;
    }
    failure.reason = LastTlsLibraryError();
  }
  if (!state->context) return nullptr;
  state->ssl.reset(SSL_new(state->context->Context()));
  if (!state->ssl || !SetSocket(state->ssl.get(), fd)) {
    status = "TLS could not be set up: " + LastTlsLibraryError();
    return nullptr;
  }
  SSL* ssl = state->ssl.get();
  if (options.verify && !ExpectPeerName(ssl, options.peer_name)) {
    status = "the server's name cannot be checked: " + options.peer_name;
    return nullptr;
  }
  if (!options.verify && !options.peer_name.empty() && !IsIpAddress(options.peer_name)) {
    SSL_set_tlsext_host_name(ssl, const_cast<char*>(options.peer_name.c_str()));
  }
  if (!options.peer_name.empty()) {
    state->session_key = options.peer_name + ":" + std::to_string(options.port);
    state->context->PrepareResumption(ssl, state->session_key);
  }
  for (;;) {
    errno = 0;
    const int done = SSL_connect(ssl);
    if (done == 1) break;
    const int error = SSL_get_error(ssl, done);
    WaitResult waited = WaitResult::kError;
    if (error == SSL_ERROR_WANT_READ) {
      waited = WaitFor(clock, fd, POLLIN, deadline);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      waited = WaitFor(clock, fd, POLLOUT, deadline);
    } else {
      status = HandshakeFailure(ssl, error, options, failure);
      return nullptr;
    }
    if (waited == WaitResult::kTimedOut) {
      failure.kind = TlsFailure::Kind::kTimedOut;
      status = "the TLS handshake did not finish in time";
      return nullptr;
    }
    if (waited == WaitResult::kError) {
      failure.kind = TlsFailure::Kind::kClosed;
      status = "the TLS handshake failed: the connection broke";
      return nullptr;
    }
  }
  // Every record would cost a system call of its own: records are gathered in a buffer that
  // WriteAll empties at its end, so a large message goes out in large writes.
  BIO* socket_bio = SSL_get_wbio(ssl);
  BIO* gather = BIO_new(BIO_f_buffer());
  if (gather != nullptr && BIO_up_ref(socket_bio) == 1) {
    BIO_set_write_buffer_size(gather, kGatheredBytes);
    BIO_push(gather, socket_bio);
    SSL_set0_wbio(ssl, gather);
  } else {
    BIO_free(gather);
  }
  failure = TlsFailure{};
  status = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl) +
           (options.verify ? ", verified " + options.peer_name : ", not verified") +
           (SSL_session_reused(ssl) == 1 ? ", resumed" : "");
  return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(state)));
}

TlsChannel::ReadStatus TlsChannel::Read(char* buffer, size_t capacity, size_t& received,
                                        Deadline deadline) {
  received = 0;
  SSL* ssl = state_->ssl.get();
  // Reading comes before waiting because OpenSSL may already hold bytes that poll on the socket
  // would not report. Data at hand is therefore returned even when the deadline has passed.
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; a stale entry would turn a plain wish
    // to wait into a failure.
    ERR_clear_error();
    errno = 0;
    size_t got = 0;
    if (SSL_read_ex(ssl, buffer, capacity, &got) == 1) {
      received = got;
      return ReadStatus::kData;
    }
    const int error = SSL_get_error(ssl, 0);
    WaitResult waited;
    if (error == SSL_ERROR_WANT_READ) {
      waited = WaitFor(*state_->clock, state_->fd, POLLIN, deadline);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      waited = WaitFor(*state_->clock, state_->fd, POLLOUT, deadline);
    } else if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) {
      return ReadStatus::kClosed;
    } else {
      return ReadStatus::kError;
    }
    if (waited == WaitResult::kTimedOut) return ReadStatus::kTimedOut;
    if (waited == WaitResult::kError) return ReadStatus::kError;
  }
}

bool TlsChannel::WriteAll(std::string_view bytes, std::chrono::steady_clock::duration stall) {
  SSL* ssl = state_->ssl.get();
  Deadline deadline = state_->clock->Now() + stall;
  while (!bytes.empty()) {
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1) {
      bytes.remove_prefix(written);
      deadline = state_->clock->Now() + stall;
      continue;
    }
    const int error = SSL_get_error(ssl, 0);
    WaitResult waited;
    if (error == SSL_ERROR_WANT_WRITE) {
      waited = WaitForSendRoom(*state_->clock, state_->fd, stall, deadline);
    } else if (error == SSL_ERROR_WANT_READ) {
      waited = WaitFor(*state_->clock, state_->fd, POLLIN, deadline);
    } else {
      return false;
    }
    if (waited != WaitResult::kReady) return false;
  }
  return Flush(deadline, stall);
}

bool TlsChannel::Flush(Deadline deadline, std::chrono::steady_clock::duration stall) {
  BIO* out = SSL_get_wbio(state_->ssl.get());
  for (;;) {
    const auto before = BIO_wpending(out);
    if (BIO_flush(out) == 1) return true;
    if (!BIO_should_retry(out)) return false;
    // The deadline renews as the gathered records drain into the socket, and as the peer
    // takes them from the socket's queue.
    if (BIO_wpending(out) < before) deadline = state_->clock->Now() + stall;
    if (WaitForSendRoom(*state_->clock, state_->fd, stall, deadline) != WaitResult::kReady) {
      return false;
    }
  }
}

// SSL_has_pending also counts bytes taken from the socket whose record is not yet processed.
bool TlsChannel::HasBufferedInput() const { return SSL_has_pending(state_->ssl.get()) == 1; }

void TlsChannel::Shutdown() {
  ERR_clear_error();
  // The result is ignored because the connection is being given up anyway; clearing the queue
  // afterwards keeps a failure here from colouring the thread's next TLS call.
  SSL_shutdown(state_->ssl.get());
  ERR_clear_error();
}

}  // namespace letterdove::platform
