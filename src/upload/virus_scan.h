// Scanning a file's bytes with a clamd before they are saved or mailed: the bytes go to the
// daemon's INSTREAM command over its Unix socket or TCP, and its one-line verdict comes back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"

namespace letterdove::upload {

enum class ScanVerdict {
  kClean,      // clamd answered "OK"
  kFound,      // clamd answered "<signature> FOUND"
  kUnscanned,  // not scanned: no scanner reachable, an error reply, a stream over its limit
};

struct ScanReport {
  ScanVerdict verdict = ScanVerdict::kUnscanned;
  std::string detail;  // the signature's name, or why the file was not scanned
};

// What a scan reaches the daemon through.
struct ScannerLink {
  platform::SocketLayer* sockets = nullptr;       // for tcp:HOST:PORT
  std::shared_ptr<const platform::Clock> clock;   // every wait of the scan is read from it
  int timeout_seconds = 180;                      // connect, stream and verdict together
};

// The bytes of one INSTREAM chunk: each is sent as its 4-byte length and its bytes straight
// from where they lie (the mapped spool), so a large file is never copied.
inline constexpr size_t kScanChunkBytes = 1 << 20;

// Sends `bytes` to the clamd named by `scanner` ("unix:/run/clamav/clamd.ctl" or
// "tcp:HOST:PORT", HOST a name, a dotted IPv4 address or a bracketed IPv6 one) and answers its
// verdict. kUnscanned for a malformed `scanner` too.
ScanReport ScanBytes(std::string_view scanner, std::string_view bytes, const ScannerLink& link);

// The same on a connected stream (for tests that play the daemon).
ScanReport ScanOnStream(platform::ByteStream& stream, std::string_view bytes,
                        const platform::Clock& clock, platform::Deadline deadline);

}  // namespace letterdove::upload
