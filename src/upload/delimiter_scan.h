// Finds the delimiters of a request body while it streams past in chunks on its way to the
// spool, so that the parse need not read the body a second time: it visits only the part
// headers, and a file's bytes are read once, while they are still in the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "upload/byte_pattern.h"

namespace letterdove::upload {

class DelimiterScan {
 public:
  // Keeps at most `most` positions (0: no limit); past it the scan stops.
  DelimiterScan(std::string_view delimiter, size_t most);

  // The next bytes of the body, right after those fed before.
  void Feed(std::string_view chunk);

  // The offsets of the delimiters in body order (only those at the body's start or right after
  // a line end), each at least the delimiter's size after the one before: those the parse
  // meets when it searches from one part's start to the next.
  const std::vector<uint64_t>& Positions() const { return positions_; }
  // False when `most` cut the list short: the parse searches on by itself beyond it.
  bool Complete() const { return complete_; }

 private:
  void FindIn(std::string_view bytes, uint64_t start, size_t from, size_t before);
  void Record(uint64_t position);

  BytePattern pattern_;
  size_t most_;
  std::vector<uint64_t> positions_;
  bool complete_ = true;
  uint64_t fed_ = 0;   // bytes fed so far
  uint64_t next_ = 0;  // the first offset where a delimiter may start
  std::string tail_;   // the last size()-1 bytes fed, for a delimiter split between two chunks
};

}  // namespace letterdove::upload
