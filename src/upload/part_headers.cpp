#include "upload/part_headers.h"

#include "platform/text.h"

namespace letterdove::upload {
namespace {

constexpr char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameHeaderName(std::string_view text, std::string_view wanted) {
  if (text.size() != wanted.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Folded(text[i]) != Folded(wanted[i])) return false;
  }
  return true;
}

template <typename Visit>
void ForEachToken(std::string_view line, Visit&& visit) {
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ';';
    if (quoted && c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      ++i;  // an escaped quote stays inside the quotes
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (i == line.size() || (!quoted && (c == ';' || c == '\t'))) {
      if (i > start) visit(line.substr(start, i - start));
      start = i + 1;
    }
  }
}

// The text after the first double quote that follows the parameter's name, up to but not
// including the token's last character (normally the closing quote); none without a quote.
std::optional<std::string_view> QuotedValue(std::string_view token, size_t name_start) {
  const size_t quote = token.find('"', name_start);
  if (quote == std::string_view::npos) return std::nullopt;
  const size_t first = quote + 1;
  // For name="abc" the quote stands at 5 and the size is 10, so first is 6 and end is 9, which
  // gives abc. For name="" both are 6 and the text is empty.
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

// Of a parameter given twice the last counts.
void ReadDisposition(std::string_view value, PartHeaders& part) {
  ForEachToken(value, [&](std::string_view token) {
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = platform::Trimmed(token.substr(0, equals));
    const size_t key_start = static_cast<size_t>(key.data() - token.data());
    if (key == "filename") {
      part.has_filename = true;
      if (const auto text = QuotedValue(token, key_start)) part.file_text = *text;
    } else if (key == "name") {
      if (const auto text = QuotedValue(token, key_start)) part.name = *text;
    }
  });
}

}  // namespace

PartHeaders ReadPartHeaders(std::string_view headers) {
  PartHeaders part;
  bool type_seen = false;
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view header = platform::Trimmed(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    if (SameHeaderName(header, "Content-Disposition")) {
      if (part.dispositions++ == 0) ReadDisposition(value, part);
    } else if (!type_seen && SameHeaderName(header, "Content-Type")) {
      type_seen = true;
      part.content_type = platform::Trimmed(value.substr(0, value.find(';')));
    }
  }
  return part;
}

bool HoldsEscapedQuote(std::string_view quoted_text) {
  return quoted_text.find("\\\"") != std::string_view::npos;
}

std::string UnescapedText(std::string_view quoted_text) {
  std::string text;
  text.reserve(quoted_text.size());
  for (size_t i = 0; i < quoted_text.size(); ++i) {
    if (quoted_text[i] == '\\' && i + 1 < quoted_text.size() && quoted_text[i + 1] == '"') ++i;
    text += quoted_text[i];
  }
  return text;
}

std::string FileNameFromText(std::string_view file_text) {
  if (!HoldsEscapedQuote(file_text)) return std::string(BaseName(file_text));
  return std::string(BaseName(UnescapedText(file_text)));
}

}  // namespace letterdove::upload
