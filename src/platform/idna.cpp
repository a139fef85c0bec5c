#include "platform/idna.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <memory>

namespace letterdove::platform {
namespace {

constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxDomain = 253;

struct IdnFree {
  void operator()(char* text) const { idn2_free(text); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsLetterDigitHyphen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The label separators of UTS 46: FULL STOP, IDEOGRAPHIC FULL STOP, FULLWIDTH FULL STOP and
// HALFWIDTH IDEOGRAPHIC FULL STOP. Any other character that the mapping turns into a dot
// (ONE DOT LEADER among them) is refused rather than taken as a separator.
size_t SeparatorAt(std::string_view domain, size_t at) {
  if (domain[at] == '.') return 1;
  for (const std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    if (domain.substr(at, dot.size()) == dot) return dot.size();
  }
  return 0;
}

// An "xn--" label must be the A-label of a valid U-label: it decodes, its decoded form holds
// no ASCII but letters, digits and hyphens, and encoding that form again gives the label back.
bool IsValidALabel(const std::string& label) {
  char* decoded_raw = nullptr;
  if (idn2_to_unicode_8z8z(label.c_str(), &decoded_raw, 0) != IDN2_OK) {
    idn2_free(decoded_raw);
    return false;
  }
  const IdnText decoded(decoded_raw);
  const std::string_view u_label(decoded.get());
  if (u_label.empty()) return false;
  for (const char c : u_label) {
    if (static_cast<unsigned char>(c) < 0x80 && !IsLetterDigitHyphen(c)) return false;
  }
  char* again_raw = nullptr;
  const int status = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded.get()),
                                    reinterpret_cast<uint8_t**>(&again_raw),
                                    IDN2_NONTRANSITIONAL);
  const IdnText again(again_raw);
  return status == IDN2_OK && again != nullptr && again.get() == label;
}

// One label in its ASCII form, checked; none when it is not a host name label.
std::optional<std::string> LabelToAscii(std::string_view label) {
  if (label.empty()) return std::nullopt;
  std::string ascii;
  if (IsAscii(label)) {
    ascii.assign(label);
  } else {
    // UTS 46 nontransitional, without the STD3 flag (which would delete disallowed
    // characters silently): what the mapping makes of the label is checked below.
    const std::string terminated(label);
    char* converted = nullptr;
    const int status = idn2_to_ascii_8z(terminated.c_str(), &converted,
                                        IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const IdnText owned(converted);
    if (status != IDN2_OK || converted == nullptr) return std::nullopt;
    ascii = converted;
  }
  if (ascii.empty() || ascii.size() > kMaxLabel) return std::nullopt;
  if (!std::all_of(ascii.begin(), ascii.end(), IsLetterDigitHyphen)) return std::nullopt;
  std::string lowered(ascii);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  if (lowered.starts_with("xn--") && !IsValidALabel(lowered)) return std::nullopt;
  return ascii;
}

// "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool IsAddressLiteral(std::string_view domain) {
  if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
  std::string inside(domain.substr(1, domain.size() - 2));
  unsigned char bytes[16];
  if (inside.starts_with("IPv6:")) return ::inet_pton(AF_INET6, inside.c_str() + 5, bytes) == 1;
  return ::inet_pton(AF_INET, inside.c_str(), bytes) == 1;
}

}  // namespace

std::optional<std::string> DomainToAscii(std::string_view domain) {
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;
  if (IsAddressLiteral(domain)) return std::string(domain);
  std::string ascii;
  size_t start = 0;
  for (size_t at = 0;; ++at) {
    const size_t separator = at < domain.size() ? SeparatorAt(domain, at) : 0;
    if (at < domain.size() && separator == 0) continue;
    const std::optional<std::string> label = LabelToAscii(domain.substr(start, at - start));
    if (!label) return std::nullopt;
    if (!ascii.empty()) ascii += '.';
    ascii += *label;
    if (at >= domain.size()) break;
    at += separator - 1;
    start = at + 1;
  }
  if (ascii.size() > kMaxDomain) return std::nullopt;
  return ascii;
}

}  // namespace letterdove::platform
