// TLS on a connected, non-blocking TCP socket through OpenSSL 3: the client handshake with the
// server's chain verified against the system's trust store or a given file of authorities and
// its name checked against the host connected to, then reads and writes. Every step waits with
// poll and ends at its deadline, so a server that stalls the handshake or a transfer costs at
// most the caller's time budget. TLS 1.2 is the lowest version offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace letterdove::platform {

struct TlsOptions {
  // Whether the chain and the name are checked. Off only for tests and private relays.
  bool verify = true;
  // A PEM file of trusted authorities; empty: the system's trust store.
  std::string ca_file;
  // The host as connected to: a DNS name (also sent as the server name indication) or an IP
  // address without brackets (checked against the certificate's IP entries; no indication).
  std::string peer_name;
  // The server's port: with `peer_name`, what the sessions it issues are kept under, so that
  // the next connection to it resumes.
  uint16_t port = 0;
};

// Why a handshake failed, by the cause a user can act on; `reason` is OpenSSL's own text
// ("certificate verify failed", "wrong version number") and `certificate` the verifier's
// ("unable to get local issuer certificate") when a certificate was refused.
struct TlsFailure {
  enum class Kind {
    kNone,
    kUntrusted,        // the chain leads to no trusted authority (self-signed ones included)
    kNameMismatch,     // the certificate names another host or address
    kExpired,          // expired, or not yet valid
    kCertificate,      // refused for another reason
    kNotTls,           // the server answered something that is not TLS
    kNoCommonVersion,  // no protocol version or cipher in common
    kAuthorities,      // the file of authorities or the trust store could not be loaded
    kClosed,           // the server closed the connection during the handshake
    kTimedOut,         // the handshake did not finish in time
    kOther,
  };
  Kind kind = Kind::kNone;
  std::string reason;
  std::string certificate;
};

class TlsChannel {
 public:
  // What a handshake gave: a channel, or null and the reason in `status`. On success `status`
  // names the protocol, the cipher and the verified name: "TLSv1.3 TLS_AES_256_GCM_SHA384,
  // verified mail.example.test", and ends in ", resumed" when an earlier session was resumed.
  // The context comes from TlsClientContext: built once per trust configuration.
  // Every wait is measured on `clock`, which must outlive the channel. On failure `failure`
  // (when given) tells the cause.
  static std::unique_ptr<TlsChannel> Handshake(int fd, const TlsOptions& options,
                                               const Clock& clock, Deadline deadline,
                                               std::string& status,
                                               TlsFailure* failure = nullptr);

  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  enum class ReadStatus { kData, kClosed, kError, kTimedOut };
  // One read of at most `capacity` bytes of plain text, waiting until `deadline`.
  ReadStatus Read(char* buffer, size_t capacity, size_t& received, Deadline deadline);

  // Writes all bytes; fails when no byte could be handed on for `stall` (a peer that reads
  // slowly but steadily is never cut off), or on a broken connection.
  bool WriteAll(std::string_view bytes, std::chrono::steady_clock::duration stall);

  // Whether decrypted bytes wait that no read has taken yet.
  bool HasBufferedInput() const;

  // Sends the closing alert without waiting for the server's.
  void Shutdown();

 private:
  struct State;
  explicit TlsChannel(std::unique_ptr<State> state);
  // Writes out the gathered records.
  bool Flush(Deadline deadline, std::chrono::steady_clock::duration stall);
  std::unique_ptr<State> state_;
};

}  // namespace letterdove::platform
