#include "compose/boundary.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/random.h"

namespace letterdove::compose {

std::string RandomBoundaries::Next() {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kBoundaryRandomLength];
  if (!platform::FillRandomBytes(random, sizeof random)) {
    // Without the random source a counter and the monotonic clock still keep the boundaries
    // of this process apart; the check of every raw part stands behind them either way.
    static std::atomic<uint64_t> counter{0};
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (counter.fetch_add(1) << 40);
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string boundary(kBoundaryStart);
  // 256 = 4 * 62 + 8: the first eight characters come a little more often, which takes
  // nothing from a boundary that only has to be unforeseeable.
  for (const unsigned char byte : random) boundary += kAlphabet[byte % 62];
  return boundary;
}

BoundaryLineFinder::BoundaryLineFinder(std::span<const std::string> boundaries) {
  for (const std::string& boundary : boundaries) {
    lines_.push_back("--" + boundary);
    if (lines_.back().size() > longest_) longest_ = lines_.back().size();
  }
}

void BoundaryLineFinder::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\r' || c == '\n') {
      prefix_.clear();
      in_prefix_ = true;
      continue;
    }
    if (!in_prefix_ || found_) continue;
    prefix_ += c;
    for (const std::string& line : lines_) {
      if (prefix_ == line) found_ = true;
    }
    if (prefix_.size() >= longest_) in_prefix_ = false;
  }
}

}  // namespace letterdove::compose
