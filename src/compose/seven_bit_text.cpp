/*
 * Judges text fed in pieces for sending as 7bit: a pending CR and the running line length carry
 * over between calls, so a piece may end anywhere.
 */
#include "compose/seven_bit_text.h"

#include "compose/header_field.h"

namespace letterdove::compose {

bool SevenBitTextCheck::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (!clean_) break;
    const unsigned char byte = static_cast<unsigned char>(c);
    if (after_cr_) {
      after_cr_ = false;
      if (byte != '\n') {
        clean_ = false;
        break;
      }
      line_length_ = 0;
      continue;
    }
    if (byte == '\r') {
      after_cr_ = true;
    } else if (byte == '\n' || byte == 0 || byte > 127 || ++line_length_ > kMaxLineLength) {
      clean_ = false;
    }
  }
  // Once the text is unclean the finder gets no more pieces, so HoldsBoundaryLine covers only
  // those before.
  if (clean_) boundary_lines_.Feed(bytes);
  return clean_ && !boundary_lines_.Found();
}

}  // namespace letterdove::compose
