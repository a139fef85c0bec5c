#include "upload/delimiter_scan.h"

#include <optional>

namespace letterdove::upload {

// The scan looks for LF and the delimiter together, over the body with one LF put before it:
// a delimiter counts only at the body's start or right after a line end. Offsets below are in
// that stream; a hit at stream offset p is the delimiter at body offset p.
DelimiterScan::DelimiterScan(std::string_view delimiter, size_t most)
    : pattern_(delimiter.empty() ? std::string() : "\n" + std::string(delimiter)), most_(most) {
  if (!delimiter.empty()) Feed("\n");
}

void DelimiterScan::Record(uint64_t position) {
  if (most_ != 0 && positions_.size() == most_) {
    complete_ = false;
    return;
  }
  positions_.push_back(position);
  next_ = position + pattern_.size();
}

// Records the delimiters of `bytes` (which start at body offset `start`) that begin at or after
// `from` and before `before`.
void DelimiterScan::FindIn(std::string_view bytes, uint64_t start, size_t from, size_t before) {
  while (complete_) {
    if (next_ > start + from) from = static_cast<size_t>(next_ - start);
    if (from >= before) return;
    const std::optional<size_t> hit = pattern_.Find(bytes.substr(from));
    if (!hit || from + *hit >= before) return;
    Record(start + from + *hit);
  }
}

void DelimiterScan::Feed(std::string_view chunk) {
  const size_t m = pattern_.size();
  if (m == 0 || !complete_) {
    fed_ += chunk.size();
    return;
  }
  if (!tail_.empty()) {
    // A delimiter that begins in the tail and ends in this chunk.
    const std::string joint = tail_ + std::string(chunk.substr(0, m - 1));
    FindIn(joint, fed_ - tail_.size(), 0, tail_.size());
  }
  FindIn(chunk, fed_, 0, chunk.size());
  if (chunk.size() >= m - 1) {
    tail_.assign(chunk.substr(chunk.size() - (m - 1)));
  } else {
    tail_.append(chunk);
    if (tail_.size() > m - 1) tail_.erase(0, tail_.size() - (m - 1));
  }
  fed_ += chunk.size();
}

}  // namespace letterdove::upload
