// Boundaries of a message's multiparts (RFC 2046 section 5.1.1). Each message draws its own
// from the random source: a fixed one would let any text that holds it end a part early.
#pragma once

#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace letterdove::compose {

// "=_" and 28 letters and digits. "=_" never occurs in base64 or quoted-printable text, so
// only a part sent as it is can hold a boundary line; 28 characters of 62 make one unguessable.
inline constexpr std::string_view kBoundaryStart = "=_";
inline constexpr size_t kBoundaryRandomLength = 28;

class BoundarySource {
 public:
  virtual ~BoundarySource() = default;
  // A boundary no earlier call of this source gave.
  virtual std::string Next() = 0;
};

// Draws from the platform's random source.
class RandomBoundaries final : public BoundarySource {
 public:
  std::string Next() override;
};

// Finds a line that begins with "--" and one of `boundaries` (RFC 2046 section 5.1.1: such a
// line in a part ends the part). Lines end at CR and at LF. Fed piece by piece.
class BoundaryLineFinder {
 public:
  explicit BoundaryLineFinder(std::span<const std::string> boundaries);
  void Feed(std::string_view bytes);
  bool Found() const { return found_; }

 private:
  std::vector<std::string> lines_;
  size_t longest_ = 0;
  std::string prefix_;  // the current line's first bytes, up to `longest_`
  bool in_prefix_ = true;
  bool found_ = false;
};

}  // namespace letterdove::compose
