#include "platform/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/tls_channel.h"

namespace letterdove::platform {
namespace {

// The groups browsers and curl offer, in their order. A system configuration that puts P-384
// first costs about twenty times X25519's key exchange on every connection.
constexpr char kGroups[] = "X25519:P-256:P-384";

// The TLS 1.2 suites offered: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305.
constexpr char kTls12Suites[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

// Servers whose sessions a context keeps: a process that talks to more forgets one of the
// others. And sessions kept for each: the tickets of a full handshake and a few more.
constexpr size_t kMaxKeptServers = 1024;
constexpr size_t kMaxSessionsPerServer = 4;

// What tells that a trust store's file was replaced or changed in place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The stamp of `path`; a missing file has the empty stamp (and a file that appears later a
// different one).
FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info{};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

// The file the system's trust store is read from, as OpenSSL finds it.
std::string SystemStoreFile() {
  const char* from_environment = std::getenv(X509_get_default_cert_file_env());
  return from_environment != nullptr ? from_environment : X509_get_default_cert_file();
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// A new context for `options`, or null with the reason in `status`.
std::unique_ptr<SSL_CTX, ContextFree> NewContext(const TlsOptions& options,
                                                 std::string& status) {
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    status = "TLS is not available: " + LastTlsLibraryError();
    return nullptr;
  }
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and authenticated encryption: no static RSA key exchange,
  // no CBC. TLS 1.3's suites all are so already.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    status = "TLS is not available: " + LastTlsLibraryError();
    return nullptr;
  }
  // A server that closes without the closing alert is a closed connection, as over plain TCP;
  // every SMTP reply carries its own end, so no reply can be cut short unnoticed.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // Records read many at a time: a group of replies costs one read, not two a record.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    status = "the key exchange groups could not be set: " + LastTlsLibraryError();
    return nullptr;
  }
  // The client keeps its sessions itself (by server, not by session id): the library only
  // announces each new one.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  if (!options.verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return context;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool loaded = options.ca_file.empty()
                          ? SSL_CTX_set_default_verify_paths(ctx) == 1
                          : SSL_CTX_load_verify_file(ctx, options.ca_file.c_str()) == 1;
  if (!loaded) {
    status = options.ca_file.empty() ? "the system's trust store could not be loaded"
                                     : "the file of trusted authorities could not be loaded";
    return nullptr;
  }
  return context;
}

struct Kept {
  std::shared_ptr<TlsClientContext> context;
  FileStamp stamp;
};

// The process's contexts by trust configuration.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Kept> contexts;
};

Registry& TheRegistry() {
  // Never destroyed: a channel on another thread may still end while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::string LastTlsLibraryError() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// The sessions of each server, the newest last. Servers that take a ticket only once issue
// two after a full handshake: each is used once while another is left, and the last one kept
// is used again (a server that refuses it answers with a full handshake in the same round
// trips).
struct TlsClientContext::Sessions {
  std::mutex mutex;
  std::map<std::string, std::deque<SSL_SESSION*>> by_server;
  ~Sessions() {
    for (auto& [key, sessions] : by_server) {
      for (SSL_SESSION* session : sessions) SSL_SESSION_free(session);
    }
  }
};

TlsClientContext::TlsClientContext(SSL_CTX* context)
    : context_(context), sessions_(std::make_unique<Sessions>()) {}

TlsClientContext::~TlsClientContext() {
  sessions_.reset();
  SSL_CTX_free(context_);
}

std::shared_ptr<TlsClientContext> TlsClientContext::For(const TlsOptions& options,
                                                        std::string& status) {
  // Without verification the authorities play no part: one context serves every such session.
  const std::string key = options.verify ? "verify:" + options.ca_file : "no-verify";
  const FileStamp stamp =
      options.verify ? StampOf(options.ca_file.empty() ? SystemStoreFile() : options.ca_file)
                     : FileStamp{};
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.contexts.find(key);
  if (found != registry.contexts.end() && found->second.stamp == stamp) {
    return found->second.context;
  }
  std::unique_ptr<SSL_CTX, ContextFree> made = NewContext(options, status);
  if (!made) {
    // A store that cannot be read now is not kept: the next session reads it again.
    if (found != registry.contexts.end()) registry.contexts.erase(found);
    return nullptr;
  }
  std::shared_ptr<TlsClientContext> context(new TlsClientContext(made.release()));
  SSL_CTX_set_app_data(context->context_, context.get());
  SSL_CTX_sess_set_new_cb(context->context_, &TlsClientContext::OnNewSession);
  // Channels still using the replaced context keep it alive until they end.
  registry.contexts[key] = Kept{context, stamp};
  return context;
}

void TlsClientContext::PrepareResumption(SSL* ssl, const std::string& session_key) {
  SSL_set_app_data(ssl, const_cast<std::string*>(&session_key));
  SSL_SESSION* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(sessions_->mutex);
    const auto found = sessions_->by_server.find(session_key);
    if (found == sessions_->by_server.end()) return;
    std::deque<SSL_SESSION*>& kept = found->second;
    // Sessions past their lifetime are of no more use.
    while (!kept.empty() && SSL_SESSION_is_resumable(kept.back()) != 1) {
      SSL_SESSION_free(kept.back());
      kept.pop_back();
    }
    if (kept.empty()) {
      sessions_->by_server.erase(found);
      return;
    }
    session = kept.back();
    if (kept.size() > 1) {
      kept.pop_back();
    } else {
      SSL_SESSION_up_ref(session);
    }
  }
  (void)SSL_set_session(ssl, session);
  SSL_SESSION_free(session);
}

// Called by the library on the channel's thread when the server issues a session (in TLS 1.3
// a ticket after the handshake). Answering 1 keeps the reference.
int TlsClientContext::OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* context = static_cast<TlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  const auto* key = static_cast<const std::string*>(SSL_get_app_data(ssl));
  if (context == nullptr || key == nullptr || key->empty()) return 0;
  std::lock_guard<std::mutex> lock(context->sessions_->mutex);
  auto& servers = context->sessions_->by_server;
  if (servers.find(*key) == servers.end() && servers.size() >= kMaxKeptServers) {
    for (SSL_SESSION* old : servers.begin()->second) SSL_SESSION_free(old);
    servers.erase(servers.begin());
  }
  std::deque<SSL_SESSION*>& kept = servers[*key];
  if (kept.size() >= kMaxSessionsPerServer) {
    SSL_SESSION_free(kept.front());
    kept.pop_front();
  }
  kept.push_back(session);
  return 1;
}

}  // namespace letterdove::platform
