#include "upload/multipart_parser.h"

#include <cstring>
#include <new>

#include "platform/text.h"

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

// Knuth-Morris-Pratt over case-folded bytes: it meets every case-insensitive occurrence in
// order, so the first whose first byte is also exactly equal is the answer, in time linear in
// the range whatever its content.
std::optional<size_t> SearchFoldedFrom(std::string_view range, size_t from,
                                       std::string_view pattern) {
  const size_t m = pattern.size();
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && Folded(pattern[i]) != Folded(pattern[k])) k = border[k - 1];
    if (Folded(pattern[i]) == Folded(pattern[k])) ++k;
    border[i] = k;
  }
  for (size_t i = from, j = 0; i < range.size(); ++i) {
    while (j > 0 && Folded(range[i]) != Folded(pattern[j])) j = border[j - 1];
    if (Folded(range[i]) == Folded(pattern[j])) ++j;
    if (j == m) {
      const size_t start = i + 1 - m;
      if (range[start] == pattern[0]) return start;
      j = border[j - 1];
    }
  }
  return std::nullopt;
}

// A token of a part's header block ends at CR or LF, and at ";" or TAB outside double quotes
// (Chromium sends a file name such as "report;v2.pdf" as it is).
template <typename Visit>
void ForEachToken(std::string_view headers, Visit&& visit) {
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= headers.size(); ++i) {
    const char c = i < headers.size() ? headers[i] : '\n';
    if (c == '"') quoted = !quoted;
    const bool line_end = c == '\r' || c == '\n';
    if (line_end || (!quoted && (c == ';' || c == '\t'))) {
      if (i > start) visit(headers.substr(start, i - start));
      start = i + 1;
      if (line_end) quoted = false;
    }
  }
}

// The text after the first double quote that follows the parameter's name, up to but not
// including the token's last character (normally the closing quote); none without a quote.
std::optional<std::string_view> QuotedValue(std::string_view token, size_t name_start) {
  const size_t quote = token.find('"', name_start);
  if (quote == std::string_view::npos) return std::nullopt;
  const size_t first = quote + 1;
  const size_t end = token.size() - 1;
  return first < end ? token.substr(first, end - first) : std::string_view();
}

// The last non-empty piece between backslashes: browsers on Windows send the full path.
std::string_view BaseName(std::string_view file_text) {
  size_t end = file_text.size();
  while (end > 0 && file_text[end - 1] == '\\') --end;
  const size_t cut = file_text.rfind('\\', end == 0 ? 0 : end - 1);
  const size_t begin = cut == std::string_view::npos || end == 0 ? 0 : cut + 1;
  return file_text.substr(begin, end - begin);
}

}  // namespace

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
  // memchr finds the exactly equal first byte quickly; when candidates that fail late pile up
  // (a long run of near-delimiters), the linear search takes over so that no body costs more
  // than a bounded number of passes.
  size_t work = 0;
  size_t i = 0;
  while (i <= last_start) {
    const void* hit = std::memchr(data + i, pattern[0], last_start - i + 1);
    if (hit == nullptr) return std::nullopt;
    i = static_cast<size_t>(static_cast<const char*>(hit) - data);
    size_t k = 1;
    while (k < m && Folded(data[i + k]) == Folded(pattern[k])) ++k;
    if (k == m) return i;
    work += k;
    if (work > i + 4096) return SearchFoldedFrom(range, i + 1, pattern);
    ++i;
  }
  return std::nullopt;
}

void ParseMultipartBody(std::string_view body, std::string_view delimiter,
                        std::vector<FormEntry>& entries) {
  const size_t L = delimiter.size();
  const std::optional<size_t> first = SearchBytes(body, delimiter);
  if (L == 0 || !first) return;
  size_t pos = *first;
  size_t left = body.size() - pos;  // at least L: the delimiter lies inside the body
  try {
    do {
      const size_t part_start = pos + L;
      const std::optional<size_t> next_offset =
          SearchBytes(body.substr(part_start, left - L), delimiter);
      if (!next_offset) return;
      const size_t next = part_start + *next_offset;
      const std::optional<size_t> header_offset =
          SearchBytes(body.substr(part_start, next - part_start), "\r\n\r\n");
      if (!header_offset) return;
      const size_t header_end = part_start + *header_offset;

      FormEntry entry;
      // Line ends at the start of the content are the content's own: a file that begins with
      // empty lines keeps them.
      entry.ContentStart = header_end + 4;
      entry.NextDelimiter = next;
      std::string_view name_text;
      std::string_view file_text;
      ForEachToken(body.substr(part_start, header_end - part_start), [&](std::string_view token) {
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = platform::Trimmed(token.substr(0, equals));
        const size_t key_start = static_cast<size_t>(key.data() - token.data());
        if (key == "filename") {
          entry.UploadFileSize = static_cast<int64_t>(next) -
                                 static_cast<int64_t>(entry.ContentStart) - 2;
          if (const auto value = QuotedValue(token, key_start)) file_text = *value;
        } else if (key == "name") {
          if (const auto value = QuotedValue(token, key_start)) name_text = *value;
        }
      });
      entry.FieldName = std::string(name_text);
      const std::string_view base = BaseName(file_text);
      if (!base.empty()) {
        entry.UploadFileName = std::string(base);
      } else {
        // A field's value is a text: it ends at a NUL, as the script receiving it would read it.
        const std::string_view content = body.substr(entry.ContentStart, next - entry.ContentStart);
        entry.FieldValue = std::string(content.substr(0, content.find('\0')));
      }
      entries.push_back(std::move(entry));

      left -= L + (next - part_start);
      pos = next;
    } while (left >= 2 * L);
  } catch (const std::bad_alloc&) {
    // The entries appended so far stay usable; the part being built is dropped.
  }
}

}  // namespace letterdove::upload
