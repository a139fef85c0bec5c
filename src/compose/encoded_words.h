// RFC 2047 encoded-words: header text that cannot stand as it is (bytes above 127, a long
// unbreakable run, text that would itself read as an encoded-word) travels as a sequence of
// "=?charset?B?...?=" or "=?charset?Q?...?=" words, separated by folding white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace letterdove::compose {

// RFC 2047 section 2: no encoded-word is longer than this.
inline constexpr size_t kMaxEncodedWord = 75;

// The encoded-words of `text` in `charset`, in order; decoded and joined they give `text`
// exactly. B or Q, whichever makes the shorter whole. Every word is at most kMaxEncodedWord
// characters and the first at most `first_limit` (when one character fits in that). With the
// charset "utf-8" a character is never split between two words. Q uses only the characters
// RFC 2047 section 5 (3) allows, so the words may stand in a display name as well as in
// unstructured text. An empty text gives no word.
std::vector<std::string> EncodeWords(std::string_view text, std::string_view charset,
                                     size_t first_limit = kMaxEncodedWord);

// Whether `text` needs encoded-words: it holds a byte above 127, or "=?" (which a reader
// would take for the start of an encoded-word).
bool NeedsEncodedWords(std::string_view text);

}  // namespace letterdove::compose
