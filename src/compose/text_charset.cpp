#include "compose/text_charset.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace letterdove::compose {
namespace {

// IANA's registry limits charset names to 40 characters.
constexpr size_t kMaxCharsetName = 40;

constexpr bool IsMimeCharsetChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'+-^_`{}~", c) != nullptr;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// C0, C1 and F5 to FF begin no well-formed character and give 1, as do continuation bytes, so
// Utf8Check does not wait for more bytes after them.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

bool IsSevenBit(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // Eight bytes at a time: the text part of a large message is checked in one quick pass.
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; left > 0; ++p, --left) {
    if (static_cast<unsigned char>(*p) > 127) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t length;
    // Only the second byte's range depends on the lead: E0 80 80 fails because 80 is below A0,
    // while E0 A0 80 passes as U+0800.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads of p[1] and beyond, which would otherwise run past the end.
    if (static_cast<size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

void Utf8Check::Feed(std::string_view bytes) {
  if (!valid_) return;
  if (held_ > 0) {
    // With E2 held, need is 2: a piece of one byte is stored and the call returns, and the next
    // piece's first byte completes the character.
    const size_t need = Utf8SequenceLength(pending_[0]) - held_;
    const size_t taken = need < bytes.size() ? need : bytes.size();
    std::memcpy(pending_ + held_, bytes.data(), taken);
    held_ += taken;
    bytes.remove_prefix(taken);
    if (taken < need) return;
    valid_ = IsValidUtf8(std::string_view(reinterpret_cast<const char*>(pending_), held_));
    held_ = 0;
    if (!valid_) return;
  }
  // A character cut off at the end waits for the next piece.
  size_t tail = 0;
  // Walks back over at most three bytes to find the last lead. A text ending in E2 82 stops at
  // back 2, and since a length of 3 is more than 2 both bytes are held; a complete character
  // leaves tail at 0.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    if (Utf8SequenceLength(byte) > back) tail = back;
    break;
  }
  valid_ = IsValidUtf8(bytes.substr(0, bytes.size() - tail));
  std::memcpy(pending_, bytes.data() + bytes.size() - tail, tail);
  held_ = tail;
}

namespace {

// Whether a byte of `word` is zero (the high bit of each such byte is set in the answer).
constexpr uint64_t ZeroBytes(uint64_t word) {
  return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
}

}  // namespace

void TextScan::Feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* const end = p + piece.size();
  // The state in locals while the loop runs; stores through `this` would be redone each byte.
  size_t line = line_;
  size_t longest = longest_;
  int need = need_;
  unsigned char low = low_, high = high_;
  bool eight_bit = eight_bit_, nul = nul_, utf8 = utf8_;
  while (p < end) {
    if (need == 0) {
      // Eight bytes at a time while they are ASCII other than NUL, CR and LF (most of a text),
      // and straight on to the first byte that is not.
      while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t special = (word & 0x8080808080808080ULL) | ZeroBytes(word) |
                                 ZeroBytes(word ^ 0x0A0A0A0A0A0A0A0AULL) |
                                 ZeroBytes(word ^ 0x0D0D0D0D0D0D0D0DULL);
        if (special == 0) {
          p += 8;
          line += 8;
          continue;
        }
        // The lowest flagged byte is exact (a borrow only flags bytes above a zero byte).
        if constexpr (std::endian::native == std::endian::little) {
          const size_t plain = static_cast<size_t>(std::countr_zero(special)) / 8;
          p += plain;
          line += plain;
        }
        break;
      }
      if (p == end) break;
    }
    const unsigned char byte = *p++;
    if (byte < 0x80) {
      if (need != 0) {  // a character cut short
        utf8 = false;
        need = 0;
      }
      if (byte == '\r' || byte == '\n') {
        if (line > longest) longest = line;
        line = 0;
      } else {
        ++line;
        nul = nul || byte == 0;
      }
      continue;
    }
    eight_bit = true;
    ++line;
    if (need != 0) {
      if (byte < low || byte > high) {
        utf8 = false;
        need = 0;
      } else {
        --need;
        low = 0x80;
        high = 0xBF;
      }
      continue;
    }
    // RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
      need = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      need = 2;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      need = 3;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      utf8 = false;
    }
  }
  line_ = line;
  longest_ = longest;
  need_ = need;
  low_ = low;
  high_ = high;
  eight_bit_ = eight_bit;
  nul_ = nul;
  utf8_ = utf8;
}

std::string_view ChosenCharSet(std::string_view charset_property) {
  // A value read from a settings file often brings its line end along.
  constexpr std::string_view kSurrounding = " \t\r\n";
  const size_t first = charset_property.find_first_not_of(kSurrounding);
  charset_property = first == std::string_view::npos
                         ? std::string_view()
                         : charset_property.substr(
                               first, charset_property.find_last_not_of(kSurrounding) - first + 1);
  if (charset_property.empty() || charset_property.size() > kMaxCharsetName) return {};
  for (const char c : charset_property) {
    if (!IsMimeCharsetChar(c)) return {};
  }
  if (SameLetters(charset_property, "us-ascii")) return {};
  return charset_property;
}

std::string_view TextPartCharset(std::string_view charset_property, bool seven_bit, bool utf8) {
  const std::string_view chosen = ChosenCharSet(charset_property);
  if (!chosen.empty()) return chosen;
  if (seven_bit) return "us-ascii";
  return utf8 ? "utf-8" : "unknown-8bit";
}

// Valid UTF-8 wins over the property here, the reverse of TextPartCharset, where a chosen name
// comes first.
std::string_view HeaderTextCharset(std::string_view text, std::string_view charset_property) {
  if (IsValidUtf8(text)) return "utf-8";
  const std::string_view chosen = ChosenCharSet(charset_property);
  return chosen.empty() ? std::string_view("unknown-8bit") : chosen;
}

}  // namespace letterdove::compose
