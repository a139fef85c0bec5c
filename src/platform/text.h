// The C runtime's character services the component relies on, for 8-bit texts in no
// particular character set: white space is space, TAB, CR, LF, vertical tab and form feed;
// letter case is ASCII's.
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

constexpr bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// `text` without its leading and trailing white space.
std::string_view Trimmed(std::string_view text);
void Trim(std::string& text);

// A copy with the ASCII letters upper-cased; other bytes unchanged.
std::string UpperCased(std::string_view text);
// A copy with the ASCII letters lower-cased; other bytes unchanged.
std::string LowerCased(std::string_view text);

// `text` without any CR or LF: what is inserted into one protocol or header line.
std::string WithoutLineBreaks(std::string_view text);

}  // namespace letterdove::platform
