// The process's TLS client contexts. Building a context and parsing a trust store cost more
// than a handshake: one context is kept per trust configuration (verification on or off, the
// file of authorities or the system's store) for the life of the process, and built again only
// when the trust store's file changes (its inode, size, modification or change time). Each
// context also keeps the sessions servers issued tickets for, by peer name and port, so that a
// new connection to the same server resumes instead of repeating the full handshake.
// Key exchange offers X25519, then P-256 and P-384, whatever the system's configuration
// puts first. Every function may be called from several threads at once.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace letterdove::platform {

struct TlsOptions;

// The reason OpenSSL gave last on this thread, as readable text; empty when it gave none.
std::string LastTlsLibraryError();

class TlsClientContext {
 public:
  // The context for `options` (verify, ca_file), shared with every channel that uses it; null
  // with the reason in `status` when the trust store cannot be loaded or TLS is unavailable.
  static std::shared_ptr<TlsClientContext> For(const TlsOptions& options, std::string& status);

  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  SSL_CTX* Context() const { return context_; }

  // Readies `ssl` (made from Context()) to resume the session kept for `session_key`, and to
  // keep the sessions the server issues on it under the same key. `session_key` must stay
  // unchanged and alive as long as `ssl`.
  void PrepareResumption(SSL* ssl, const std::string& session_key);

 private:
  explicit TlsClientContext(SSL_CTX* context);
  struct Sessions;
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);
  SSL_CTX* context_;
  std::unique_ptr<Sessions> sessions_;
};

}  // namespace letterdove::platform
