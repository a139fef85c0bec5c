// A byte pattern prepared once for many searches, found byte for byte (a boundary is
// case-sensitive) in time linear in the range whatever its content.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace letterdove::upload {

// Long patterns go by Boyer-Moore-Horspool, which looks at about one byte in size() of a body
// that holds no near-matches; short ones by memchr on the first byte. Either counts its work:
// when candidates that fail late pile up (a long run of near-delimiters), Knuth-Morris-Pratt
// takes over, so that a search costs O(range + size()) whatever the input.
class BytePattern {
 public:
  explicit BytePattern(std::string_view pattern);

  // The offset of the first place in `range` where the pattern stands wholly; none when there
  // is none (or the pattern is empty).
  std::optional<size_t> Find(std::string_view range) const;
  size_t size() const { return pattern_.size(); }

 private:
  std::optional<size_t> FindLong(std::string_view range) const;
  std::optional<size_t> FindShort(std::string_view range) const;
  std::optional<size_t> FindLinearFrom(std::string_view range, size_t from) const;

  std::string pattern_;
  size_t shift_[256];
};

}  // namespace letterdove::upload
