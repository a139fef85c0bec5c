// The multipart parser against a plain reading of RFC 2046 section 5.1.1 written as simply as
// possible: a delimiter counts only at the body's start or right after a LF, the line end
// before it belongs to it, and the headers end at the first empty line. The parser is run
// twice, searching by itself and on the positions of a scan fed in pieces of varying size;
// both must give the reference's parts. The input is: one byte choosing the boundary, one byte
// seeding the piece sizes, then the body.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "upload/delimiter_scan.h"
#include "upload/form_upload.h"
#include "upload/multipart_parser.h"

namespace {

using fuzz::Check;

using letterdove::FormEntries;
using letterdove::FormEntry;

struct Part {
  uint64_t header_start;
  uint64_t next_delimiter;
  uint64_t content_start;
  uint64_t size;
};

bool DelimiterAt(std::string_view body, std::string_view delimiter, size_t at) {
  return body.substr(at, delimiter.size()) == delimiter && (at == 0 || body[at - 1] == '\n');
}

std::optional<size_t> NextDelimiter(std::string_view body, std::string_view delimiter,
                                    size_t from) {
  for (size_t at = from; at + delimiter.size() <= body.size(); ++at) {
    if (DelimiterAt(body, delimiter, at)) return at;
  }
  return std::nullopt;
}

std::vector<Part> Reference(std::string_view body, std::string_view delimiter) {
  std::vector<Part> parts;
  const size_t L = delimiter.size();
  std::optional<size_t> at = NextDelimiter(body, delimiter, 0);
  if (!at) return parts;
  size_t pos = *at;
  while (body.size() - pos >= 2 * L || parts.empty()) {
    const size_t start = pos + L;
    const std::optional<size_t> next = NextDelimiter(body, delimiter, start);
    if (!next) break;
    std::optional<size_t> content;
    for (size_t i = start; i < *next && !content; ++i) {
      if (body[i] != '\n') continue;
      if (i + 1 < *next && body[i + 1] == '\n') content = i + 2;
      else if (i + 2 < *next && body[i + 1] == '\r' && body[i + 2] == '\n') content = i + 3;
    }
    if (!content) break;
    size_t end = *next - 1;  // the LF before the delimiter
    if (end > start && body[end - 1] == '\r') --end;
    parts.push_back({start, *next, *content, end > *content ? end - *content : 0});
    pos = *next;
    if (body.size() - pos < 2 * L) break;
  }
  return parts;
}

void Compare(const FormEntries& entries, const std::vector<Part>& want) {
  Check(entries.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    Check(entries[i].HeaderStart == want[i].header_start);
    Check(entries[i].NextDelimiter == want[i].next_delimiter);
    Check(entries[i].ContentStart() == want[i].content_start);
    Check(entries[i].FileSize() == want[i].size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kDelimiters[] = {"--b", "--ab", "--aab", "---", "--a-b-a"};
  const std::string_view delimiter = kDelimiters[data[0] % 5];
  unsigned piece_seed = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Parts with two Content-Disposition lines are dropped; the reference keeps no headers, so
  // such inputs are compared on the other paths only.
  std::string folded(body);
  for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const bool twice = folded.find("content-disposition") != folded.rfind("content-disposition");

  const std::vector<Part> want = Reference(body, delimiter);
  FormEntries searched;
  letterdove::upload::ParseMultipartBody(body, delimiter, searched);
  letterdove::upload::DelimiterScan scan(delimiter, 0);
  for (size_t at = 0; at < body.size();) {
    piece_seed = piece_seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(1 + (piece_seed >> 16) % 9, body.size() - at);
    scan.Feed(body.substr(at, piece));
    at += piece;
  }
  FormEntries scanned;
  letterdove::upload::ParseMultipartBody(body, delimiter, scanned, 0, &scan);
  if (!twice) {
    Compare(searched, want);
    Compare(scanned, want);
  }
  Check(searched.size() == scanned.size());
  for (size_t i = 0; i < searched.size(); ++i) {
    Check(searched[i].HeaderStart == scanned[i].HeaderStart);
    Check(searched[i].NextDelimiter == scanned[i].NextDelimiter);
  }
  return 0;
}
