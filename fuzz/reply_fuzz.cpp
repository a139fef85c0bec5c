// The reply reader and the EHLO offer parser over arbitrary server bytes. The input is: one
// byte that sets the size of each receive (0: everything at once), then the bytes the server
// sends. The reader must end with a code and a reply no longer than its bound; the parser must
// take whatever the reader kept.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mail/ehlo_reply.h"
#include "mail/smtp_connection.h"
#include "platform/clock.h"

namespace {

using fuzz::Check;

// A stream that hands out the fuzzer's bytes, `piece` at a time, then closes.
class ScriptedBytes final : public letterdove::platform::ByteStream {
 public:
  ScriptedBytes(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  bool SendAll(std::string_view) override { return true; }
  bool SendQueueEmpty() const override { return true; }
  ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                        letterdove::platform::Deadline) override {
    received = 0;
    if (bytes_.empty()) return ReceiveStatus::kClosed;
    const size_t n = std::min({capacity, bytes_.size(), piece_ == 0 ? bytes_.size() : piece_});
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    received = n;
    return ReceiveStatus::kData;
  }
  void Close() override {}
  bool IsConnected() const override { return true; }

 private:
  std::string_view bytes_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const letterdove::platform::SystemClock clock;
  ScriptedBytes stream(bytes, data[0]);
  std::string response;
  letterdove::mail::SmtpConnection connection(&stream, clock, 1, response);
  // Several replies in a row, as a session reads them, until the bytes are used up.
  for (int i = 0; i < 8; ++i) {
    const int32_t code = connection.ReadReply();
    Check(code >= -99 && code <= 999);
    Check(response.size() <= letterdove::mail::kMaxReplyBytes);
    const letterdove::mail::EhloOffer offer = letterdove::mail::ParseEhloReply(response);
    Check(offer.auth_mechanisms.size() <= letterdove::mail::kMaxAuthMechanisms);
    Check(!offer.size_limit || *offer.size_limit > 0);
    if (response.empty()) break;
  }
  return 0;
}
