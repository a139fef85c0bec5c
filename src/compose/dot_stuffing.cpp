#include "compose/dot_stuffing.h"

#include <cstring>

namespace letterdove::compose {

// Not delegating: the other constructor's argument would name `own_` before this object's
// construction began.
DotStuffingSink::DotStuffingSink(ByteSink& next) : next_(next), pending_(own_) {
  pending_.reserve(kStuffedPieceBytes);
}

DotStuffingSink::DotStuffingSink(ByteSink& next, std::string& buffer)
    : next_(next), pending_(buffer) {
  pending_.clear();
  pending_.reserve(kStuffedPieceBytes);
}

bool DotStuffingSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A line starts after every LF, not only after CR LF: a receiver that ends lines at a bare
    // LF must never see an unstuffed dot either.
    if (at_line_start_ && bytes.front() == '.') pending_ += '.';
    const size_t room =
        pending_.size() < kStuffedPieceBytes ? kStuffedPieceBytes - pending_.size() : 1;
    const size_t span = bytes.size() < room ? bytes.size() : room;
    // Copy up to the next line that needs a dot, in one piece; the search goes on from where
    // it stopped, so the pass stays linear.
    size_t taken = span;
    size_t from = 0;
    while (const void* lf = std::memchr(bytes.data() + from, '\n', span - from)) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data());
      if (at + 1 < bytes.size() && bytes[at + 1] == '.') {
        taken = at + 1;
        break;
      }
      from = at + 1;
      if (from == span) break;
    }
    pending_.append(bytes.data(), taken);
    at_line_start_ = bytes[taken - 1] == '\n';
    bytes.remove_prefix(taken);
    if (pending_.size() >= kStuffedPieceBytes && !Flush()) return false;
  }
  return true;
}

bool DotStuffingSink::WriteWithoutLeadingDots(std::string_view bytes) {
  if (bytes.empty()) return true;
  at_line_start_ = bytes.back() == '\n';
  if (pending_.size() + bytes.size() < kStuffedPieceBytes) {
    pending_.append(bytes);
    return true;
  }
  return Flush() && next_.Write(bytes);
}

bool DotStuffingSink::Flush() {
  if (pending_.empty()) return true;
  const bool handed_on = next_.Write(pending_);
  pending_.clear();
  return handed_on;
}

}  // namespace letterdove::compose
