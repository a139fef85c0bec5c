#include "upload/multipart_parser.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text.h"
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

// Knuth-Morris-Pratt: linear in the range whatever its content.
std::optional<size_t> SearchLinearFrom(std::string_view range, size_t from,
                                       std::string_view pattern) {
  const size_t m = pattern.size();
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (size_t i = from, j = 0; i < range.size(); ++i) {
    while (j > 0 && range[i] != pattern[j]) j = border[j - 1];
    if (range[i] == pattern[j]) ++j;
    if (j == m) return i + 1 - m;
  }
  return std::nullopt;
}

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
    semicolon = content_type.find(';', start);
    const std::string_view parameter = content_type.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsWithoutCase(platform::Trimmed(parameter.substr(0, equals)), "boundary")) continue;
    std::string_view value = platform::Trimmed(parameter.substr(equals + 1));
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
  const size_t m = pattern.size();
  if (m == 0 || m > range.size()) return std::nullopt;
  const char* data = range.data();
  const size_t last_start = range.size() - m;
  // memchr finds the first byte quickly; when candidates that fail late pile up (a long run of
  // near-delimiters), the linear search takes over so that no body costs more than a bounded
  // number of passes.
  size_t work = 0;
  size_t i = 0;
  while (i <= last_start) {
    const void* hit = std::memchr(data + i, pattern[0], last_start - i + 1);
    if (hit == nullptr) return std::nullopt;
    i = static_cast<size_t>(static_cast<const char*>(hit) - data);
    size_t k = 1;
    while (k < m && data[i + k] == pattern[k]) ++k;
    if (k == m) return i;
    work += k;
    if (work > i + 4096) return SearchLinearFrom(range, i + 1, pattern);
    ++i;
  }
  return std::nullopt;
}

ParseEnd ParseMultipartBody(std::string_view body, std::string_view delimiter,
                            FormEntries& entries, size_t max_parts) {
  const size_t L = delimiter.size();
  const std::optional<size_t> first = SearchBytes(body, delimiter);
  if (L == 0 || !first) return ParseEnd::kComplete;
  size_t pos = *first;
  size_t left = body.size() - pos;  // at least L: the delimiter lies inside the body
  size_t parts = 0;
  try {
    do {
      const size_t part_start = pos + L;
      const std::optional<size_t> next_offset =
          SearchBytes(body.substr(part_start, left - L), delimiter);
      if (!next_offset) return ParseEnd::kComplete;
      const size_t next = part_start + *next_offset;
      const std::optional<size_t> header_offset =
          SearchBytes(body.substr(part_start, next - part_start), "\r\n\r\n");
      if (!header_offset || *header_offset + 4 > kLargestOffset) return ParseEnd::kComplete;
      if (max_parts != 0 && parts == max_parts) return ParseEnd::kTooManyParts;

      const std::string_view headers = body.substr(part_start, *header_offset);
      const PartHeaders read = ReadPartHeaders(headers);
      FormEntry entry;
      entry.HeaderStart = part_start;
      entry.NextDelimiter = next;
      // Line ends at the start of the content are the content's own: a file that begins with
      // empty lines keeps them.
      entry.ContentOffset = static_cast<uint32_t>(*header_offset + 4);
      entry.NameOffset =
          read.name.empty() ? 0 : static_cast<uint32_t>(read.name.data() - headers.data());
      entry.NameLength = static_cast<uint32_t>(read.name.size());
      entry.IsFile = read.has_filename && !read.file_name.empty();
      entries.push_back(entry);
      ++parts;

      left -= L + (next - part_start);
      pos = next;
    } while (left >= 2 * L);
  } catch (const std::bad_alloc&) {
    // The entries appended so far stay usable; the part being built is dropped.
  }
  return ParseEnd::kComplete;
}

}  // namespace letterdove::upload
