// Dot-stuffing of the SMTP data stream (RFC 5321 section 4.5.2): every line that begins with
// "." is sent with one more ".". Works across writes in one linear pass and hands its output
// on in large pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compose/message_fields.h"

namespace letterdove::compose {

// Every piece the sink hands on holds at least this many bytes, except the last one of a
// stream: few sends, while the buffer stays small enough to be fresh memory cheaply.
inline constexpr size_t kStuffedPieceBytes = 64 * 1024;

class DotStuffingSink final : public ByteSink {
 public:
  // The stream starts at the beginning of a line. The first form buffers in a string of its
  // own, the second in `buffer`, emptied now and kept at its capacity for the next message.
  // Both throw std::bad_alloc when the buffer cannot be had.
  explicit DotStuffingSink(ByteSink& next);
  DotStuffingSink(ByteSink& next, std::string& buffer);
  bool Write(std::string_view bytes) override;
  // Nothing to stuff: large pieces go on without a copy.
  bool WriteWithoutLeadingDots(std::string_view bytes) override;
  // Hands on what is still buffered; false when the next sink refused it.
  bool Flush();

 private:
  ByteSink& next_;
  std::string own_;
  std::string& pending_;
  bool at_line_start_ = true;
};

}  // namespace letterdove::compose
