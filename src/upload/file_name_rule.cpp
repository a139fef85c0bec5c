#include "upload/file_name_rule.h"

#include <cstdint>
#include <optional>

#include "platform/unicode_text.h"

namespace letterdove::upload {
namespace {

constexpr std::string_view kStandIn = "upload";

std::string_view LastPathPiece(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed UTF-8 sequence at `text[at]` and its length.
char32_t CodePointAt(std::string_view text, size_t at, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return code;
}

constexpr bool IsControlOrBidi(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The name without the characters that hide what it is. Text that is not UTF-8 loses only its
// C0 controls and DEL: its other bytes have no known meaning.
std::string WithoutControls(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  if (!platform::IsUtf8(name)) {
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7F) kept += c;
    }
    return kept;
  }
  for (size_t at = 0; at < name.size();) {
    size_t length = 1;
    const char32_t code = CodePointAt(name, at, length);
    if (!IsControlOrBidi(code)) kept.append(name, at, length);
    at += length;
  }
  return kept;
}

// At most `budget` bytes of `text`, cut before a UTF-8 continuation byte never. A character
// has at most three of them: in a name that is not UTF-8 a longer run is no character to keep
// whole, and walking back through all of it would leave no name at all.
std::string_view CutAt(std::string_view text, size_t budget) {
  if (text.size() <= budget) return text;
  size_t cut = budget;
  for (int step = 0; step < 3 && cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]));
       ++step) {
    --cut;
  }
  return text.substr(0, cut);
}

std::string Capped(std::string name) {
  if (name.size() <= kLongestFileName) return name;
  const size_t dot = name.rfind('.');
  // An "extension" as long as the name allows is no extension: the name is cut as a whole.
  if (dot == std::string::npos || dot == 0 || name.size() - dot >= kLongestFileName) {
    return std::string(CutAt(name, kLongestFileName));
  }
  const std::string_view extension = std::string_view(name).substr(dot);
  std::string capped(CutAt(std::string_view(name).substr(0, dot),
                           kLongestFileName - extension.size()));
  capped += extension;
  return capped;
}

}  // namespace

std::string SafeFileName(std::string_view sent) {
  std::string name = WithoutControls(LastPathPiece(sent));
  if (std::optional<std::string> composed = platform::ComposedNfc(name)) name = std::move(*composed);

  const size_t last = name.find_last_not_of(". ");
  name.erase(last == std::string::npos ? 0 : last + 1);
  const size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::string(kStandIn);
  if (first > 0) {
    name.erase(0, first);
    // ".pdf" was an extension without a name.
    if (name.find('.') == std::string::npos) name = std::string(kStandIn) + "." + name;
  }
  return Capped(std::move(name));
}

}  // namespace letterdove::upload
