#include "upload/multipart_parser.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text.h"
#include "upload/byte_pattern.h"
#include "upload/delimiter_scan.h"
#include "upload/part_headers.h"

namespace letterdove::upload {
namespace {

constexpr unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool EqualsWithoutCase(std::string_view text, std::string_view wanted) {
  if (text.size() != wanted.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Folded(text[i]) != Folded(wanted[i])) return false;
  }
  return true;
}

// FormEntry keeps the content's offset and the name's place and length in 32 bits. The name lies
// inside the headers, so one check of the content's offset covers all three.
constexpr uint64_t kLargestOffset = UINT32_MAX;

}  // namespace

bool IsFormData(std::string_view content_type) {
  return EqualsWithoutCase(platform::Trimmed(content_type.substr(0, content_type.find(';'))),
                           "multipart/form-data");
}

std::string DelimiterFromContentType(std::string_view content_type) {
  size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    const size_t start = semicolon + 1;
    // Found before the continues below, so that each pass moves on to the next parameter.
    semicolon = content_type.find(';', start);
    const std::string_view parameter = content_type.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsWithoutCase(platform::Trimmed(parameter.substr(0, equals)), "boundary")) continue;
    std::string_view value = platform::Trimmed(parameter.substr(equals + 1));
    // The size test keeps a lone quote from counting as a pair. A boundary written as "ab" in
    // quotes gives the delimiter --ab.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return "--" + std::string(value);
  }
  const size_t equals = content_type.find('=');
  return "--" + std::string(equals == std::string_view::npos ? content_type
                                                             : content_type.substr(equals + 1));
}

std::optional<size_t> SearchBytes(std::string_view range, std::string_view pattern) {
  return BytePattern(pattern).Find(range);
}

namespace {

// The next delimiter at or after an offset: from the positions a scan found while the body
// streamed in, as far as they go, else by searching the body. A delimiter counts only at the
// body's start or right after a line end (RFC 2046 section 5.1.1): the search is for LF and
// the delimiter together, so that "--BOUNDARY" within a line stays data.
class DelimiterFinder {
 public:
  DelimiterFinder(std::string_view body, std::string_view delimiter, const DelimiterScan* scan)
      : body_(body), delimiter_(delimiter), at_line_start_("\n" + std::string(delimiter)),
        scan_(scan) {}

  std::optional<size_t> From(size_t offset) {
    if (scan_ != nullptr) {
      const std::vector<uint64_t>& known = scan_->Positions();
      while (next_known_ < known.size() && known[next_known_] < offset) ++next_known_;
      if (next_known_ < known.size()) return static_cast<size_t>(known[next_known_]);
      if (scan_->Complete()) return std::nullopt;
    }
    if (offset == 0 && body_.starts_with(delimiter_)) return 0;
    const size_t from = offset == 0 ? 0 : offset - 1;
    const std::optional<size_t> hit = at_line_start_.Find(body_.substr(from));
    return hit ? std::optional<size_t>(from + *hit + 1) : std::nullopt;
  }

 private:
  std::string_view body_;
  std::string_view delimiter_;
  BytePattern at_line_start_;
  const DelimiterScan* scan_;
  size_t next_known_ = 0;
};

// The bytes of the line end before a delimiter at `at`: CR LF, or a bare LF as some clients
// send; they belong to the delimiter.
uint8_t BreakBefore(std::string_view body, size_t at) {
  if (at >= 2 && body[at - 2] == '\r' && body[at - 1] == '\n') return 2;
  return at >= 1 && body[at - 1] == '\n' ? 1 : 0;
}

// Where the part's headers end: the first empty line (LF followed by CR LF or by LF), as the
// offset of the content's first byte in `part`; none without one.
std::optional<size_t> ContentAfterHeaders(std::string_view part) {
  for (size_t at = 0;;) {
    const size_t lf = part.find('\n', at);
    if (lf == std::string_view::npos) return std::nullopt;
    if (lf + 1 < part.size() && part[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < part.size() && part[lf + 1] == '\r' && part[lf + 2] == '\n') return lf + 3;
    at = lf + 1;
  }
}

}  // namespace

ParseEnd ParseMultipartBody(std::string_view body, std::string_view delimiter,
                            FormEntries& entries, size_t max_parts, const DelimiterScan* scan,
                            size_t* dropped) {
  const size_t L = delimiter.size();
  if (L == 0 || L > body.size()) return ParseEnd::kComplete;
  DelimiterFinder delimiters(body, delimiter, scan);
  const std::optional<size_t> first = delimiters.From(0);
  if (!first) return ParseEnd::kComplete;
  size_t pos = *first;
  size_t left = body.size() - pos;  // at least L: the delimiter lies inside the body
  size_t parts = 0;
  try {
    do {
      const size_t part_start = pos + L;
      const std::optional<size_t> next_at = delimiters.From(part_start);
      if (!next_at) return ParseEnd::kComplete;
      const size_t next = *next_at;
      const std::optional<size_t> content_offset =
          ContentAfterHeaders(body.substr(part_start, next - part_start));
      if (!content_offset || *content_offset > kLargestOffset) return ParseEnd::kComplete;
      if (max_parts != 0 && parts == max_parts) return ParseEnd::kTooManyParts;

      const std::string_view headers = body.substr(part_start, *content_offset);
      const PartHeaders read = ReadPartHeaders(headers);
      if (read.dispositions > 1) {
        // Readers differ on which line counts: no reader can be told one name and a form
        // checker another.
        if (dropped != nullptr) ++*dropped;
      } else {
        FormEntry entry;
        entry.HeaderStart = part_start;
        entry.NextDelimiter = next;
        entry.BreakLength = BreakBefore(body, next);
        // Line ends at the start of the content are the content's own: a file that begins
        // with empty lines keeps them.
        entry.ContentOffset = static_cast<uint32_t>(*content_offset);
        entry.NameOffset =
            read.name.empty() ? 0 : static_cast<uint32_t>(read.name.data() - headers.data());
        entry.NameLength = static_cast<uint32_t>(read.name.size());
        entry.IsFile = read.has_filename && !FileNameFromText(read.file_text).empty();
        entries.push_back(entry);
        ++parts;  // MaxParts counts the parts kept
      }

      left -= L + (next - part_start);
      pos = next;
    } while (left >= 2 * L);
  } catch (const std::bad_alloc&) {
    // The entries appended so far stay usable; the part being built is dropped.
  }
  return ParseEnd::kComplete;
}

}  // namespace letterdove::upload
