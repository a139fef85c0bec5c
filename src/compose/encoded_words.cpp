#include "compose/encoded_words.h"

#include "compose/base64.h"
#include "compose/text_charset.h"

namespace letterdove::compose {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// RFC 2047 section 5 (3): the characters a Q-encoded word in a phrase may carry as they are.
constexpr bool IsPlainInQ(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

constexpr size_t QCost(unsigned char c) { return IsPlainInQ(c) || c == ' ' ? 1 : 3; }

void AppendQ(std::string& word, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      word += '_';
    } else if (IsPlainInQ(c)) {
      word += ch;
    } else {
      word += '=';
      word += kHex[c >> 4];
      word += kHex[c & 15];
    }
  }
}

enum class Encoding { kB, kQ };

// The words of one encoding, each filled with as many whole characters as its room allows.
std::vector<std::string> Words(std::string_view text, std::string_view charset,
                               size_t first_limit, Encoding encoding) {
  const bool utf8 = charset == "utf-8";
  const std::string prefix = "=?" + std::string(charset) + (encoding == Encoding::kB ? "?B?" : "?Q?");
  const size_t overhead = prefix.size() + 2;
  // One character takes at most 12 characters (four bytes, Q-encoded); a first room that holds
  // none leaves the first word at full length, for a line of its own.
  if (first_limit < overhead + 12) first_limit = kMaxEncodedWord;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t room = (words.empty() ? first_limit : kMaxEncodedWord) - overhead;
    size_t end = at;
    size_t cost = 0;
    while (end < text.size()) {
      size_t length = utf8 ? Utf8SequenceLength(static_cast<unsigned char>(text[end])) : 1;
      if (length > text.size() - end) length = text.size() - end;
      size_t next_cost;
      if (encoding == Encoding::kB) {
        next_cost = (end + length - at + 2) / 3 * 4;
      } else {
        next_cost = cost;
        for (size_t i = 0; i < length; ++i) next_cost += QCost(static_cast<unsigned char>(text[end + i]));
      }
      if (next_cost > room && end > at) break;
      cost = next_cost;
      end += length;
    }
    std::string word = prefix;
    const std::string_view piece = text.substr(at, end - at);
    if (encoding == Encoding::kB) {
      word += Base64Encode(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    } else {
      AppendQ(word, piece);
    }
    word += "?=";
    words.push_back(std::move(word));
    at = end;
  }
  return words;
}

size_t TotalLength(const std::vector<std::string>& words) {
  size_t total = 0;
  for (const std::string& word : words) total += word.size() + 1;
  return total;
}

}  // namespace

std::vector<std::string> EncodeWords(std::string_view text, std::string_view charset,
                                     size_t first_limit) {
  std::vector<std::string> b = Words(text, charset, first_limit, Encoding::kB);
  std::vector<std::string> q = Words(text, charset, first_limit, Encoding::kQ);
  return TotalLength(q) <= TotalLength(b) ? q : b;
}

bool NeedsEncodedWords(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 127) return true;
  }
  return text.find("=?") != std::string_view::npos;
}

}  // namespace letterdove::compose
