/*
 * Splits a form body or a query string at each "&", then at a piece's first "=", and decodes names
 * and values only afterwards, so an escaped "%26" or "%3D" stays part of its name or value.
 * NextPair and SplitPair return views into the input; AppendDecoded is what writes bytes.
 * ParseUrlEncodedBody gathers the decoded pairs in one string and describes them by offsets into
 * it, while FindUrlEncodedValue decodes one name at a time and stops at the first match.
 */
#include "upload/urlencoded_parser.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/text.h"

namespace letterdove::upload {
namespace {

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name's length is kept in 32 bits (FormEntry::ContentOffset).
constexpr uint64_t kLongestName = UINT32_MAX;

// The next "&"-separated piece of `text` from `at`, and `at` moved past its "&".
std::string_view NextPair(std::string_view text, size_t& at) {
  const void* found = std::memchr(text.data() + at, '&', text.size() - at);
  const size_t end =
      found == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(found) - text.data());
  const std::string_view pair = text.substr(at, end - at);
  // For the last piece `at` ends one past the size, so a caller must compare it with the size
  // before calling again.
  at = end + 1;
  return pair;
}

// A pair split at its first "=": without one, all of it is the name and the value is empty.
void SplitPair(std::string_view pair, std::string_view& name, std::string_view& value) {
  const size_t equals = pair.find('=');
  name = pair.substr(0, equals);
  value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
}

}  // namespace

bool IsUrlEncodedForm(std::string_view content_type) {
  const std::string_view media =
      platform::Trimmed(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view kWanted = "application/x-www-form-urlencoded";
  if (media.size() != kWanted.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    char c = media[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != kWanted[i]) return false;
  }
  return true;
}

// Writes through a raw pointer into room for the longest case, then cuts `out` to what was
// written: "a%26b" takes 5 bytes and keeps 3. `piece` must not point into `out`, whose storage the
// resize may move.
void AppendDecoded(std::string_view piece, std::string& out) {
  const size_t start = out.size();
  out.resize(start + piece.size());  // decoding never lengthens
  char* to = out.data() + start;
  const char* from = piece.data();
  const char* const end = from + piece.size();
  while (from != end) {
    const char c = *from;
    // The three-byte check comes before the digits are read, so a trailing "%4" is copied as it
    // stands, while "%41" gives 4 * 16 + 1 = 65.
    if (c == '+') {
      *to++ = ' ';
      ++from;
    } else if (c == '%' && end - from >= 3 && HexValue(from[1]) >= 0 && HexValue(from[2]) >= 0) {
      *to++ = static_cast<char>(HexValue(from[1]) * 16 + HexValue(from[2]));
      from += 3;
    } else {
      *to++ = c;
      ++from;
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

ParseEnd ParseUrlEncodedBody(std::string_view body, std::string& decoded, FormEntries& entries,
                             size_t max_pairs) {
  size_t pairs = 0;
  try {
    decoded.reserve(decoded.size() + body.size());
    size_t at = 0;
    while (at < body.size()) {
      const std::string_view pair = NextPair(body, at);
      // Skipped before the count below, so the empty piece in "a=1&&b=2" uses up none of
      // `max_pairs`.
      if (pair.empty()) continue;
      if (max_pairs != 0 && pairs == max_pairs) return ParseEnd::kTooManyParts;
      std::string_view name, value;
      SplitPair(pair, name, value);
      if (name.size() > kLongestName) return ParseEnd::kComplete;
      FormEntry entry;
      // Offsets stay right when `decoded` is reallocated. With "a=1&note=a%26b" and an empty
      // `decoded`, the second entry gets HeaderStart 2, NameLength 4 and NextDelimiter 9.
      entry.HeaderStart = decoded.size();
      AppendDecoded(name, decoded);
      entry.NameLength = static_cast<uint32_t>(decoded.size() - entry.HeaderStart);
      entry.ContentOffset = entry.NameLength;
      AppendDecoded(value, decoded);
      entry.NextDelimiter = decoded.size();
      entries.push_back(entry);
      ++pairs;
    }
  } catch (const std::bad_alloc&) {
    // The pairs appended so far stay usable.
  }
  return ParseEnd::kComplete;
}

bool FindUrlEncodedValue(std::string_view query, std::string_view name, std::string& value) {
  std::string decoded_name;
  size_t at = 0;
  while (at < query.size()) {
    const std::string_view pair = NextPair(query, at);
    if (pair.empty()) continue;
    std::string_view raw_name, raw_value;
    SplitPair(pair, raw_name, raw_value);
    decoded_name.clear();
    AppendDecoded(raw_name, decoded_name);
    if (CompareFieldNames(decoded_name, name) != 0) continue;
    // Nothing is written to `value` before a name matches, so a false return leaves the caller's
    // string as it was.
    value.clear();
    AppendDecoded(raw_value, value);
    return true;
  }
  return false;
}

}  // namespace letterdove::upload
