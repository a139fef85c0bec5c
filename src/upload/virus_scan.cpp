#include "upload/virus_scan.h"

#include <charconv>
#include <chrono>

#include "platform/unix_socket.h"

namespace letterdove::upload {
namespace {

// clamd's verdict is one short line ("stream: OK", "stream: <name> FOUND", "<text> ERROR");
// anything longer is no verdict.
constexpr size_t kMostReplyBytes = 4096;
// After a send fails, how long clamd's own explanation (a size limit) is waited for.
constexpr std::chrono::seconds kReplyAfterBrokenSend{2};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

ScanReport Unscanned(std::string detail) { return {ScanVerdict::kUnscanned, std::move(detail)}; }

// Reads the reply up to its NUL (zINSTREAM's terminator), the peer's close or the deadline.
bool ReadReply(platform::ByteStream& stream, platform::Deadline deadline, std::string& reply) {
  char buffer[512];
  while (reply.size() < kMostReplyBytes) {
    size_t got = 0;
    const auto status = stream.Receive(buffer, sizeof buffer, got, deadline);
    if (status == platform::ByteStream::ReceiveStatus::kData) {
      reply.append(buffer, got);
      if (reply.find('\0') != std::string::npos) return true;
      continue;
    }
    return status == platform::ByteStream::ReceiveStatus::kClosed && !reply.empty();
  }
  return false;
}

ScanReport Verdict(std::string_view reply) {
  reply = Trimmed(reply.substr(0, reply.find('\0')));
  // "stream: " names what was scanned; the verdict follows it.
  constexpr std::string_view kStream = "stream: ";
  if (reply.starts_with(kStream)) reply.remove_prefix(kStream.size());
  constexpr std::string_view kFound = " FOUND";
  if (reply == "OK") return {ScanVerdict::kClean, ""};
  if (reply.ends_with(kFound) && reply.size() > kFound.size()) {
    return {ScanVerdict::kFound, std::string(reply.substr(0, reply.size() - kFound.size()))};
  }
  return Unscanned("clamd answered: " + std::string(reply));
}

bool SendChunkLength(platform::ByteStream& stream, uint32_t length) {
  const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  return stream.SendAll(std::string_view(header, sizeof header));
}

std::unique_ptr<platform::ByteStream> Connect(std::string_view scanner, const ScannerLink& link,
                                              platform::Deadline deadline) {
  if (scanner.starts_with("unix:")) {
    return platform::ConnectUnixSocket(std::string(scanner.substr(5)), link.clock, deadline);
  }
  if (!scanner.starts_with("tcp:") || link.sockets == nullptr) return nullptr;
  const std::string_view address = scanner.substr(4);
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return nullptr;
  const std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  const auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != port_text.data() + port_text.size() ||
      port == 0 || port > 65535) {
    return nullptr;
  }
  if (!link.sockets->Initialise()) return nullptr;
  std::unique_ptr<platform::TcpConnection> connection =
      link.sockets->CreateConnection(link.clock);
  if (connection == nullptr ||
      !connection->Connect(std::string(address.substr(0, colon)), static_cast<uint16_t>(port),
                           deadline)) {
    return nullptr;
  }
  connection->SetSendStallLimit(deadline - link.clock->Now());
  return connection;
}

}  // namespace

ScanReport ScanOnStream(platform::ByteStream& stream, std::string_view bytes,
                        const platform::Clock& clock, platform::Deadline deadline) {
  // "z": the command and the reply end with a NUL instead of a line end.
  constexpr std::string_view kCommand("zINSTREAM\0", 10);
  bool sent = stream.SendAll(kCommand);
  for (size_t at = 0; sent && at < bytes.size(); at += kScanChunkBytes) {
    const std::string_view chunk = bytes.substr(at, kScanChunkBytes);
    sent = clock.Now() < deadline && SendChunkLength(stream, static_cast<uint32_t>(chunk.size())) &&
           stream.SendAll(chunk);
  }
  // A zero length ends the stream.
  sent = sent && SendChunkLength(stream, 0);
  std::string reply;
  // clamd stops reading a stream over its StreamMaxLength, says so and closes: its reply is
  // still the reason to report.
  const platform::Deadline reply_deadline =
      sent ? deadline : std::min(deadline, clock.Now() + kReplyAfterBrokenSend);
  const bool answered = ReadReply(stream, reply_deadline, reply);
  stream.Close();
  if (!answered) {
    if (clock.Now() >= deadline) return Unscanned("clamd did not answer within TimeOutSpan");
    return Unscanned(sent ? "clamd gave no verdict" : "the stream to clamd broke off");
  }
  return Verdict(reply);
}

ScanReport ScanBytes(std::string_view scanner, std::string_view bytes, const ScannerLink& link) {
  if (link.clock == nullptr) return Unscanned("no clock");
  const platform::Deadline deadline =
      link.clock->Now() + std::chrono::seconds(link.timeout_seconds);
  std::unique_ptr<platform::ByteStream> stream = Connect(scanner, link, deadline);
  if (stream == nullptr) {
    return Unscanned("clamd at " + std::string(scanner) + " could not be reached");
  }
  return ScanOnStream(*stream, bytes, *link.clock, deadline);
}

}  // namespace letterdove::upload
