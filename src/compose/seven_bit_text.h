// Whether a text file may travel raw under "Content-Transfer-Encoding: 7bit" as a part of a
// message (RFC 2045 section 2.7, RFC 5322 section 2.1.1): CR LF line ends only, no NUL, no
// byte above 127, no line over 998 bytes; and whether it holds a line that would end its part
// (a line beginning with "--" and one of the message's boundaries). Fed piece by piece, so a
// file is checked without being held whole.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "compose/boundary.h"

namespace letterdove::compose {

class SevenBitTextCheck {
 public:
  explicit SevenBitTextCheck(std::span<const std::string> boundaries = {})
      : boundary_lines_(boundaries) {}
  // Takes the next piece; false as soon as the text seen so far is not clean or holds a
  // boundary line.
  bool Feed(std::string_view bytes);
  // Whether the whole text fed is 7-bit clean (a CR at its very end is a bare CR).
  bool Clean() const { return clean_ && !after_cr_; }
  bool HoldsBoundaryLine() const { return boundary_lines_.Found(); }

 private:
  bool clean_ = true;
  bool after_cr_ = false;
  size_t line_length_ = 0;
  BoundaryLineFinder boundary_lines_;
};

}  // namespace letterdove::compose
