// What a text's bytes are, and the charset a part or an encoded-word is labelled with
// (RFC 2046 section 4.1.2, RFC 1428's "unknown-8bit", RFC 2978's charset names).
#pragma once

#include <cstddef>
#include <string_view>

namespace letterdove::compose {

// Whether every byte is below 128.
bool IsSevenBit(std::string_view text);
// Whether `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF). A 7-bit text is.
bool IsValidUtf8(std::string_view text);

// The length of the UTF-8 character that `lead` begins: 2 to 4, or 1 for ASCII and for a byte
// that begins none.
size_t Utf8SequenceLength(unsigned char lead);

// IsValidUtf8 for a text fed piece by piece: a character may be split between two pieces.
class Utf8Check {
 public:
  void Feed(std::string_view bytes);
  bool Valid() const { return valid_ && held_ == 0; }

 private:
  bool valid_ = true;
  unsigned char pending_[4] = {};  // the start of a character the last piece cut off
  size_t held_ = 0;
};

// What a text part needs to know of its text, found in one pass over it, fed piece by piece
// (a line or a character may be split between pieces): whether every byte is below 128, whether
// it holds a NUL, its longest line (lines end at CR LF, a bare CR and a bare LF) and whether it
// is well-formed UTF-8 (as IsValidUtf8).
class TextScan {
 public:
  void Feed(std::string_view piece);
  bool SevenBit() const { return !eight_bit_; }
  bool HasNul() const { return nul_; }
  size_t LongestLine() const { return line_ > longest_ ? line_ : longest_; }
  bool ValidUtf8() const { return utf8_ && need_ == 0; }

 private:
  bool eight_bit_ = false;
  bool nul_ = false;
  bool utf8_ = true;
  size_t line_ = 0;     // the length of the line not yet ended
  size_t longest_ = 0;  // of the lines ended
  int need_ = 0;        // continuation bytes the current character still needs
  unsigned char low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

// The `CharSet` property's value, without blanks and line ends around it, when it names a charset other than us-ascii with a name a
// charset parameter can carry (1 to 40 characters of RFC 2978's mime-charset-chars); empty
// otherwise, which leaves the choice to the content.
std::string_view ChosenCharSet(std::string_view charset_property);

// The charset of a text part: the chosen CharSet, else "us-ascii" for 7-bit text, "utf-8" for
// valid UTF-8 and "unknown-8bit" for other bytes. `seven_bit` and `utf8` describe the text.
std::string_view TextPartCharset(std::string_view charset_property, bool seven_bit, bool utf8);

// The charset of 8-bit header text: "utf-8" when `text` is valid UTF-8, else the chosen
// CharSet, else "unknown-8bit".
std::string_view HeaderTextCharset(std::string_view text, std::string_view charset_property);

}  // namespace letterdove::compose
