#include "compose/seven_bit_text.h"

#include "compose/header_block.h"

namespace letterdove::compose {
namespace {

constexpr size_t kMaxLineLength = 998;

// The boundary is fixed, not chosen against the content: a raw line that begins with it (a
// message of this system saved as a text file) would end the part early and cut the file.
constexpr size_t kBoundaryLineLength = 2 + MimeBoundary.size();
constexpr char BoundaryLineByte(size_t at) { return at < 2 ? '-' : MimeBoundary[at - 2]; }

}  // namespace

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
      boundary_matched_ = 0;
      continue;
    }
    if (byte == '\r') {
      after_cr_ = true;
    } else if (byte == '\n' || byte == 0 || byte > 127 || ++line_length_ > kMaxLineLength) {
      clean_ = false;
    } else if (boundary_matched_ + 1 == line_length_ && line_length_ <= kBoundaryLineLength &&
               c == BoundaryLineByte(boundary_matched_) &&
               ++boundary_matched_ == kBoundaryLineLength) {
      clean_ = false;
    }
  }
  return clean_;
}

}  // namespace letterdove::compose
