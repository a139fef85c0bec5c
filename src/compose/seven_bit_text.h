// Whether a text may travel raw under "Content-Transfer-Encoding: 7bit" as a part of a message
// (RFC 2045 section 2.7, RFC 5322 section 2.1.1, RFC 2046 section 5.1.1): CR LF line ends only,
// no NUL, no byte above 127, no line over 998 bytes, and no line that begins with "--" and
// MimeBoundary. Fed piece by piece, so a file is checked without being held whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace letterdove::compose {

class SevenBitTextCheck {
 public:
  // Takes the next piece; false as soon as the text seen so far breaks a rule.
  bool Feed(std::string_view bytes);
  // Whether the whole text fed is 7-bit clean (a CR at its very end is a bare CR).
  bool Clean() const { return clean_ && !after_cr_; }

 private:
  bool clean_ = true;
  bool after_cr_ = false;
  size_t line_length_ = 0;
  // How many bytes of the current line have matched the start of a boundary line so far.
  size_t boundary_matched_ = 0;
};

}  // namespace letterdove::compose
