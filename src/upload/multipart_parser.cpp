/*
 * Takes the delimiter from a request's content type and cuts the body at it into entries that hold
 * offsets, not copies. ParseMultipartBody walks from delimiter to delimiter through
 * DelimiterFinder, looks for the blank line between two of them and has ReadPartHeaders read the
 * block before it. The positions come from a scan made while the body streamed in; without a scan,
 * or past the end of an incomplete one, the body itself is searched.
 */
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
// streamed in, as far as they go, else by searching the body.
class DelimiterFinder {
 public:
  DelimiterFinder(std::string_view body, std::string_view delimiter, const DelimiterScan* scan)
      : body_(body), pattern_(delimiter), scan_(scan) {}

  // Offsets must not go down from call to call: next_known_ moves only forward, so a position once
  // passed is not offered again.
  std::optional<size_t> From(size_t offset) {
    if (scan_ != nullptr) {
      const std::vector<uint64_t>& known = scan_->Positions();
      while (next_known_ < known.size() && known[next_known_] < offset) ++next_known_;
      if (next_known_ < known.size()) return static_cast<size_t>(known[next_known_]);
      // A complete scan with no position left means no further delimiter, so the body need not be
      // searched.
      if (scan_->Complete()) return std::nullopt;
    }
    const std::optional<size_t> hit = pattern_.Find(body_.substr(offset));
    return hit ? std::optional<size_t>(offset + *hit) : std::nullopt;
  }

 private:
  std::string_view body_;
  BytePattern pattern_;
  const DelimiterScan* scan_;
  size_t next_known_ = 0;
};

}  // namespace

ParseEnd ParseMultipartBody(std::string_view body, std::string_view delimiter,
                            FormEntries& entries, size_t max_parts, const DelimiterScan* scan) {
  const size_t L = delimiter.size();
  if (L == 0 || L > body.size()) return ParseEnd::kComplete;
  DelimiterFinder delimiters(body, delimiter, scan);
  const BytePattern blank_line("\r\n\r\n");
  const std::optional<size_t> first = delimiters.From(0);
  if (!first) return ParseEnd::kComplete;
  size_t pos = *first;
  size_t left = body.size() - pos;  // at least L: the delimiter lies inside the body
  size_t parts = 0;
  try {
    do {
      const size_t part_start = pos + L;
      const std::optional<size_t> next_at = delimiters.From(part_start);
      // The closing "--" after the last delimiter ends here and makes no entry.
      if (!next_at) return ParseEnd::kComplete;
      const size_t next = *next_at;
      // Searching only up to the next delimiter keeps a part without a blank line from borrowing
      // one from a later part.
      const std::optional<size_t> header_offset =
          blank_line.Find(body.substr(part_start, next - part_start));
      if (!header_offset || *header_offset + 4 > kLargestOffset) return ParseEnd::kComplete;
      // Tested once a further complete part is certain, so a body of exactly max_parts parts still
      // ends as kComplete.
      if (max_parts != 0 && parts == max_parts) return ParseEnd::kTooManyParts;

      const std::string_view headers = body.substr(part_start, *header_offset);
      const PartHeaders read = ReadPartHeaders(headers);
      FormEntry entry;
      entry.HeaderStart = part_start;
      entry.NextDelimiter = next;
      // Line ends at the start of the content are the content's own: a file that begins with
      // empty lines keeps them.
      entry.ContentOffset = static_cast<uint32_t>(*header_offset + 4);
      // The name is a view into the headers, so the pointer difference is its offset; an empty
      // view may point nowhere, hence the 0.
      entry.NameOffset =
          read.name.empty() ? 0 : static_cast<uint32_t>(read.name.data() - headers.data());
      entry.NameLength = static_cast<uint32_t>(read.name.size());
      // A file input left empty is sent with an empty file name and so counts as a plain field.
      entry.IsFile = read.has_filename && !read.file_name.empty();
      entries.push_back(entry);
      ++parts;

      // Takes off next - pos, leaving body.size() - next: with 150 bytes, L 10, pos 0 and next
      // 100, 10 + 90 go and 50 stay. A further part needs a delimiter on either side, hence the 2
      // * L below.
      left -= L + (next - part_start);
      pos = next;
    } while (left >= 2 * L);
  } catch (const std::bad_alloc&) {
    // The entries appended so far stay usable; the part being built is dropped.
  }
  return ParseEnd::kComplete;
}

}  // namespace letterdove::upload
