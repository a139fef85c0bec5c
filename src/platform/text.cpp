/*
 * Trims, re-cases and strips line breaks from byte strings by plain comparisons, with no locale
 * involved; Trim cuts in place to the bounds Trimmed finds.
 */
#include "platform/text.h"

namespace letterdove::platform {

std::string_view Trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  // For all-blank text the view is empty but still points into `text`, which Trim's pointer
  // subtraction needs.
  return text.substr(begin, end - begin);
}

void Trim(std::string& text) {
  const std::string_view kept = Trimmed(text);
  const size_t begin = static_cast<size_t>(kept.data() - text.data());
  // The tail goes first, while `begin` still counts from the old front: "  ab " has begin 2 and is
  // cut at 4.
  text.erase(begin + kept.size());
  text.erase(0, begin);
}

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string LowerCased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    // No space takes the place of a break: "a\r\nb" becomes "ab".
    if (c != '\r' && c != '\n') kept += c;
  }
  return kept;
}

}  // namespace letterdove::platform
