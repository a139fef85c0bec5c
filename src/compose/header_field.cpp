#include "compose/header_field.h"

#include <vector>

#include "compose/encoded_words.h"
#include "compose/text_charset.h"

namespace letterdove::compose {
namespace {

// A piece longer than this could not share a line with even a short name within
// kMaxLineLength: such text goes as encoded-words, which may be cut anywhere.
constexpr size_t kLongestPiece = kMaxLineLength - kFoldLineLength;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` cut before every run of blanks that follows other text: each piece but the first
// begins with its blanks, and trailing blanks stay with the last piece.
std::vector<std::string_view> PiecesAtBlanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    size_t end = at;
    size_t next = at;
    while (next < text.size() && IsBlank(text[next])) ++next;
    if (next == text.size()) end = at = next;  // trailing blanks
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

bool HoldsLongPiece(const std::vector<std::string_view>& pieces) {
  for (const std::string_view piece : pieces) {
    if (piece.size() > kLongestPiece) return true;
  }
  return false;
}

void AddEncodedWords(HeaderField& field, std::string_view text,
                     std::string_view charset_property) {
  const size_t room = field.Column() + 1 < kFoldLineLength ? kFoldLineLength - field.Column() - 1 : 0;
  for (const std::string& word : EncodeWords(text, HeaderTextCharset(text, charset_property), room)) {
    field.Add(" " + word);
  }
}

std::string TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string QuotedString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string WithoutControls(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 32 && byte != 127) || byte == '\t') kept += c;
  }
  return kept;
}

HeaderField::HeaderField(std::string& block, std::string_view name)
    : block_(block), name_length_(name.size()), column_(name.size() + 1) {
  block_.append(name).append(":");
}

void HeaderField::Add(std::string_view piece) {
  // Right after the name a fold helps only when the piece then fits on its own line.
  // A fresh line (after Fold) takes the piece as it is: a second fold there would end the
  // header block with an empty line.
  const bool only_name = column_ == name_length_ + 1;
  if (!piece.empty() && IsBlank(piece.front()) && column_ > 0 &&
      column_ + piece.size() > kFoldLineLength &&
      (!only_name || piece.size() <= kFoldLineLength)) {
    block_.append("\r\n");
    column_ = 0;
  }
  block_.append(piece);
  column_ += piece.size();
}

void HeaderField::Fold() {
  block_.append("\r\n");
  column_ = 0;
}

void HeaderField::End() { block_.append("\r\n"); }

bool HasVisibleText(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 32 && byte != 127) return true;
  }
  return false;
}

void AddUnstructured(HeaderField& field, std::string_view value,
                     std::string_view charset_property) {
  // Blanks at either end go: one at the end of a line is what relays trim.
  const std::string clean = TrimmedBlanks(WithoutControls(value));
  if (clean.empty()) return;
  const std::string text = " " + clean;
  const std::vector<std::string_view> pieces = PiecesAtBlanks(text);
  if (NeedsEncodedWords(clean) || HoldsLongPiece(pieces)) {
    AddEncodedWords(field, clean, charset_property);
    return;
  }
  for (const std::string_view piece : pieces) field.Add(piece);
}

void AddDisplayName(HeaderField& field, std::string_view name,
                    std::string_view charset_property) {
  const std::string clean = WithoutControls(name);
  if (clean.empty()) return;
  // A quoted name is never folded: readers that unfold badly keep the line break inside the
  // quotes, and some lose the address after it. One that does not fit its line goes as
  // encoded-words, which fold between words.
  const std::string quoted = " " + QuotedString(clean);
  if (NeedsEncodedWords(clean) || field.Column() + quoted.size() > kFoldLineLength) {
    AddEncodedWords(field, clean, charset_property);
    return;
  }
  field.Add(quoted);
}

}  // namespace letterdove::compose
