#include "compose/part_parameters.h"

#include <string>
#include <vector>

#include "compose/encoded_words.h"
#include "compose/text_charset.h"

namespace letterdove::compose {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The longest run of a quoted name a line may take before the name is encoded instead.
constexpr size_t kLongestPlainName = kMaxLineLength - kFoldLineLength;

std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Whether the name may stand in quotes as it is: nothing a reader would decode, and no run
// without a blank too long for a line.
bool StandsAsItIs(std::string_view name) {
  if (NeedsEncodedWords(name)) return false;
  size_t run = 0;
  for (const char c : name) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    if (run > kLongestPlainName) return false;
  }
  return true;
}

// ` attribute="value"` as one piece, or empty when it does not fit a line of its own: a quoted
// value is never folded, since readers that unfold badly put the line break into the name.
std::string QuotedOnOneLine(std::string_view attribute, std::string_view value) {
  std::string text = " " + std::string(attribute) + "=\"" + Escaped(value) + "\"";
  if (text.size() > kFoldLineLength) return {};
  return text;
}

// RFC 2231 section 7: attribute-char, the characters that stand as they are.
constexpr bool IsAttributeChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The percent-encoding of `name`, one text per character, so that continuations can be cut
// between characters.
std::vector<std::string> PercentEncodedCharacters(std::string_view name, bool utf8) {
  std::vector<std::string> characters;
  for (size_t at = 0; at < name.size();) {
    size_t length = utf8 ? Utf8SequenceLength(static_cast<unsigned char>(name[at])) : 1;
    if (length > name.size() - at) length = name.size() - at;
    std::string encoded;
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(name[at + i]);
      if (IsAttributeChar(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    characters.push_back(std::move(encoded));
    at += length;
  }
  return characters;
}

}  // namespace

void AddNameParameter(HeaderField& field, std::string_view name,
                      std::string_view charset_property) {
  const std::string clean = WithoutControls(name);
  field.Fold();
  if (StandsAsItIs(clean)) {
    const std::string quoted = QuotedOnOneLine("name", clean);
    if (!quoted.empty()) {
      field.Add(quoted);
      return;
    }
  }
  // Encoded-words inside the quotes, as older readers expect, all on this one line while it
  // can hold them; only a name too long for kMaxLineLength folds between its words.
  constexpr std::string_view kOpening = " name=\"";
  const std::vector<std::string> words =
      EncodeWords(clean, HeaderTextCharset(clean, charset_property),
                  kFoldLineLength - kOpening.size() - 1);
  std::string line(kOpening);
  for (size_t i = 0; i < words.size(); ++i) line += (i == 0 ? "" : " ") + words[i];
  line += '"';
  if (line.size() <= kMaxLineLength) {
    field.Add(line);
    return;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    std::string piece = (i == 0 ? std::string(kOpening) : std::string(" ")) + words[i];
    if (i + 1 == words.size()) piece += '"';
    field.Add(piece);
  }
}

void AddFilenameParameter(HeaderField& field, std::string_view name,
                          std::string_view charset_property) {
  const std::string clean = WithoutControls(name);
  field.Fold();
  // A '"' or '\\' goes percent-encoded too: readers that show a quoted file name without
  // undoing its escapes (reformime) then still show the name as it is.
  if (StandsAsItIs(clean) && clean.find_first_of("\"\\") == std::string::npos) {
    const std::string quoted = QuotedOnOneLine("filename", clean);
    if (!quoted.empty()) {
      field.Add(quoted);
      return;
    }
  }
  const std::string_view charset = HeaderTextCharset(clean, charset_property);
  const std::vector<std::string> characters = PercentEncodedCharacters(clean, charset == "utf-8");
  std::string whole = " filename*=" + std::string(charset) + "''";
  for (const std::string& character : characters) whole += character;
  if (whole.size() <= kFoldLineLength) {
    field.Add(whole);
    return;
  }
  // Continuations, each on its line: " filename*N*=" then characters, ";" after all but the
  // last. The charset goes with the first.
  size_t number = 0;
  size_t next = 0;
  while (next < characters.size()) {
    std::string line = " filename*" + std::to_string(number) + "*=";
    if (number == 0) line += std::string(charset) + "''";
    // Room for the ";" that follows every segment but the last.
    while (next < characters.size() &&
           (line.size() + characters[next].size() + 1 <= kFoldLineLength ||
            line.back() == '=' || line.back() == '\'')) {
      line += characters[next++];
    }
    if (next < characters.size()) line += ';';
    if (number > 0) field.Fold();
    field.Add(line);
    ++number;
  }
}

}  // namespace letterdove::compose
