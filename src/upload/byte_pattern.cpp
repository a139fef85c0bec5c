#include "upload/byte_pattern.h"

#include <cstring>
#include <vector>

namespace letterdove::upload {
namespace {

constexpr size_t kLongPattern = 8;

}  // namespace

// The work a search does on candidates that fail is kept below twice the bytes it has passed
// plus the pattern's size; beyond that it goes on linearly. A search thus costs O(range + m),
// and a parse that searches once per part O(body), as parts are at least m bytes apart.

BytePattern::BytePattern(std::string_view pattern) : pattern_(pattern) {
  const size_t m = pattern.size();
  for (size_t& shift : shift_) shift = m;
  for (size_t i = 0; i + 1 < m; ++i) shift_[static_cast<unsigned char>(pattern[i])] = m - 1 - i;
}

std::optional<size_t> BytePattern::Find(std::string_view range) const {
  const size_t m = pattern_.size();
  if (m == 0 || m > range.size()) return std::nullopt;
  return m >= kLongPattern ? FindLong(range) : FindShort(range);
}

std::optional<size_t> BytePattern::FindLong(std::string_view range) const {
  const size_t m = pattern_.size();
  const char* data = range.data();
  const auto last = static_cast<unsigned char>(pattern_[m - 1]);
  size_t work = 0;
  for (size_t end = m - 1; end < range.size();) {
    const auto byte = static_cast<unsigned char>(data[end]);
    if (byte == last) {
      const size_t start = end + 1 - m;
      if (std::memcmp(data + start, pattern_.data(), m - 1) == 0) return start;
      work += m;
      if (work > 2 * (end + m)) return FindLinearFrom(range, start + 1);
    }
    end += shift_[byte];
  }
  return std::nullopt;
}

std::optional<size_t> BytePattern::FindShort(std::string_view range) const {
  const size_t m = pattern_.size();
  const char* data = range.data();
  const size_t last_start = range.size() - m;
  size_t work = 0;
  size_t i = 0;
  while (i <= last_start) {
    const void* hit = std::memchr(data + i, pattern_[0], last_start - i + 1);
    if (hit == nullptr) return std::nullopt;
    i = static_cast<size_t>(static_cast<const char*>(hit) - data);
    size_t k = 1;
    while (k < m && data[i + k] == pattern_[k]) ++k;
    if (k == m) return i;
    work += k;
    if (work > 2 * (i + m)) return FindLinearFrom(range, i + 1);
    ++i;
  }
  return std::nullopt;
}

// Knuth-Morris-Pratt: linear in the range whatever its content.
std::optional<size_t> BytePattern::FindLinearFrom(std::string_view range, size_t from) const {
  const size_t m = pattern_.size();
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = border[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    border[i] = k;
  }
  for (size_t i = from, j = 0; i < range.size(); ++i) {
    while (j > 0 && range[i] != pattern_[j]) j = border[j - 1];
    if (range[i] == pattern_[j]) ++j;
    if (j == m) return i + 1 - m;
  }
  return std::nullopt;
}

}  // namespace letterdove::upload
