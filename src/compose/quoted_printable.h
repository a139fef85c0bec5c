// Quoted-printable (RFC 2045 section 6.7) of a text, in one streaming pass.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "compose/message_fields.h"

namespace letterdove::compose {

// Encodes what is written to it and hands the text on to `next` in large pieces. CR LF, a bare
// CR and a bare LF each end a line of the text and become a hard line break (CR LF). Bytes
// "!".."~" but "=" stand as they are, and so do blanks and TABs except before a line end or
// at the very end (rule 3), which are written "=20" and "=09"; every other byte is "=XX". A
// "." that would begin a line is written "=2E", so no line of the encoding begins with a dot.
// No line holds more than 76 characters: longer lines are cut with soft breaks ("=" CR LF).
class QuotedPrintableSink final : public ByteSink {
 public:
  // Throws std::bad_alloc when the buffer cannot be had.
  explicit QuotedPrintableSink(ByteSink& next);
  bool Write(std::string_view text) override;
  // Ends the text and hands on what is still buffered; false when `next` refused bytes.
  bool Finish();

 private:
  bool FlushIfFull();

  ByteSink& next_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  size_t column_ = 0;
  bool after_cr_ = false;
  // A blank or TAB that ends the buffered text is never handed on before the next byte is
  // known: at a line end it has to become "=20" or "=09".
  bool failed_ = false;
};

}  // namespace letterdove::compose
