#include "platform/unicode_text.h"

#include <uninorm.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace letterdove::platform {
namespace {

const uint8_t* BytesOf(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

struct FreeDeleter {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

}  // namespace

bool IsUtf8(std::string_view text) { return u8_check(BytesOf(text), text.size()) == nullptr; }

std::optional<std::string> ComposedNfc(std::string_view text) {
  if (!IsUtf8(text)) return std::nullopt;
  if (text.empty()) return std::string();
  size_t length = 0;
  // With no buffer given, u8_normalize allocates the result with malloc.
  const std::unique_ptr<uint8_t, FreeDeleter> composed(
      u8_normalize(UNINORM_NFC, BytesOf(text), text.size(), nullptr, &length));
  if (composed == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(composed.get()), length);
}

}  // namespace letterdove::platform
