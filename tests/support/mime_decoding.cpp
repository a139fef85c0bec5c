/*
 * Turns base64 and quoted-printable text back into bytes in one pass over the input. A private
 * helper per alphabet maps a character to its value, or -1, which a decoder answers with an empty
 * optional.
 */
#include "support/mime_decoding.h"

namespace letterdove::testing {
namespace {

// Lower case digits are refused, as RFC 2045 writes the escapes in upper case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodedBase64(std::string_view text) {
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    const int digit = Base64Value(c);
    if (digit < 0) return std::nullopt;
    // Old high bits shift out harmlessly, since just the low `bits` bits are still wanted. "TWE="
    // gives 19, 22, 4: the count runs 6, 12, 10 and yields 77 'M' and 97 'a'; the 2 bits left are
    // dropped.
    value = (value << 6) | unsigned(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::optional<std::string> DecodedQuotedPrintable(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      bytes += text[i];
      continue;
    }
    // With "=" as the last character, i + 1 equals the size, which substr accepts.
    if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

}  // namespace letterdove::testing
