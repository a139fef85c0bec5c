#include "mail/envelope_address.h"

#include <algorithm>
#include <cstdint>

#include "platform/idna.h"

namespace letterdove::mail {
namespace {

bool HasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The code point of the UTF-8 sequence at `at` and its length; a broken sequence reads as
// U+FFFD one byte long (the server judges the bytes; here only what they could map to counts).
char32_t CodePointAt(std::string_view text, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead < 0x80) return lead;
  if (lead < 0xC0 || at + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return value;
}

// Whether a character is, or maps under compatibility normalisation to, a blank, "<", ">",
// "@" or a control: those would end the path or split the address on a server that
// normalises (fullwidth and small forms, the Unicode spaces, the C1 controls).
bool EndsAPath(char32_t c) {
  if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '@') return true;
  if (c >= 0x80 && c <= 0xA0) return true;                       // C1 controls, NO-BREAK SPACE
  if ((c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) return true;
  return c == 0xFF1C || c == 0xFF1E || c == 0xFF20 ||            // fullwidth < > @
         c == 0xFE64 || c == 0xFE65 || c == 0xFE6B;              // small < > @
}

bool IsFitLocalPart(std::string_view local) {
  for (size_t at = 0, length = 0; at < local.size(); at += length) {
    if (EndsAPath(CodePointAt(local, at, length))) return false;
  }
  return true;
}

}  // namespace

std::optional<EnvelopeAddress> EncodeEnvelopeAddress(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return EnvelopeAddress{std::string(address),
                                                           HasNonAscii(address)};
  const std::string_view local = address.substr(0, at);
  if (!IsFitLocalPart(local)) return std::nullopt;
  const std::optional<std::string> domain = platform::DomainToAscii(address.substr(at + 1));
  if (!domain) return std::nullopt;
  return EnvelopeAddress{std::string(local) + "@" + *domain, HasNonAscii(local)};
}

}  // namespace letterdove::mail
