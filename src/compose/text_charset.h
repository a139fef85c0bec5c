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
