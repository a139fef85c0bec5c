// Bytes as lower-case hexadecimal text, two digits a byte: how the page writes signatures and
// the names of its token records.
#pragma once

#include <cstddef>
#include <string>

namespace example {

inline std::string HexText(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace example
