// What a text's bytes are, and the charset each part is labelled with.
#include "compose/text_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace letterdove::compose {
namespace {

// `Utf8Check` and `TextScan` must agree with the whole-text call when fed in pieces. Pieces of 1
// cut every sequence of two to four bytes, so one begun in a Feed must be carried into the next.
TEST(IsValidUtf8, StrictAlsoInPieces) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "plain text, long enough for the eight-byte path", true},
      {"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"highest", "\xf4\x8f\xbf\xbf", true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"overlong two", "\xc0\xaf", false},
      {"overlong three", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"lone continuation", "a\x80", false},
      {"cut short", "\xe2\x82", false},
      {"latin-1", "caf\xe9", false},
      {"lead then ascii", "\xc3" "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
    for (size_t piece = 1; piece <= 3; ++piece) {
      Utf8Check check;
      TextScan scan;
      for (size_t at = 0; at < c.text.size(); at += piece) {
        check.Feed(std::string_view(c.text).substr(at, piece));
        scan.Feed(std::string_view(c.text).substr(at, piece));
      }
      // Asked after the last Feed: \xe2\x82 could still become a character, and is invalid because
      // the text ends there.
      EXPECT_EQ(check.Valid(), c.valid) << c.name << ", pieces of " << piece;
      EXPECT_EQ(scan.ValidUtf8(), c.valid) << c.name << ", scanned in pieces of " << piece;
    }
  }
}

// The one pass a text part makes: 7-bit, NUL and the longest line besides UTF-8, the same in
// any pieces (the eight-byte steps and the byte steps meet at every offset).
TEST(TextScan, FindsWhatTheTextPartNeedsInAnyPieces) {
  struct Case {
    const char* name;
    std::string text;
    bool seven_bit, nul;
    // Counted in bytes without the line end, NUL included: 40 x, a NUL and y give 42, and 20 x
    // with a two-byte character give 22. CR alone ends a line too, so `abcdef\rabcdefgh\nab` gives
    // 8.
    size_t longest;
    bool utf8;
  };
  const std::string long_line = std::string(1000, 'a') + "\r\nshort";
  const Case cases[] = {
      {"empty", "", true, false, 0, true},
      {"lines", "one\r\nthree\r\ntwo", true, false, 5, true},
      {"bare CR and LF end lines", "abcdef\rabcdefgh\nab", true, false, 8, true},
      {"a long line", long_line, true, false, 1000, true},
      {"NUL late", std::string(40, 'x') + std::string(1, '\0') + "y", true, true, 42, true},
      {"8-bit at the end", std::string(20, 'x') + "\xc3\xa9", false, false, 22, true},
      {"latin-1 in a line", "line\r\ncaf\xe9 au lait", false, false, 12, false},
      {"cut short before a line end", "ab\xe2\x82\r\nx", false, false, 4, false},
      {"cut short at the end", "ab\xe2\x82", false, false, 4, false},
  };
  for (const Case& c : cases) {
    // 7 and 9 lie on either side of the eight-byte step, so the step meets the text at shifting
    // offsets; 4096 is longer than each text here and feeds it whole.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{9}, size_t{4096}}) {
      TextScan scan;
      for (size_t at = 0; at < c.text.size(); at += piece) {
        scan.Feed(std::string_view(c.text).substr(at, piece));
      }
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece);
      EXPECT_EQ(scan.SevenBit(), c.seven_bit) << where;
      EXPECT_EQ(scan.HasNul(), c.nul) << where;
      EXPECT_EQ(scan.LongestLine(), c.longest) << where;
      EXPECT_EQ(scan.ValidUtf8(), c.utf8) << where;
    }
  }
}

TEST(TextPartCharset, PropertyWinsUnlessUsAsciiOrUnusable) {
  // `us-ascii` in either letter case, an empty name and one that is no usable charset name leave
  // the choice to the bytes: 7-bit gives us-ascii, else valid UTF-8 gives utf-8, else
  // unknown-8bit. A usable name such as iso-8859-1 is kept, even for 7-bit text.
  struct Case {
    const char* property;
    bool seven_bit, utf8;
    const char* want;
  } cases[] = {
      {"us-ascii", true, true, "us-ascii"},
      {"US-ASCII", false, true, "utf-8"},
      {"us-ascii", false, false, "unknown-8bit"},
      {"iso-8859-1", true, true, "iso-8859-1"},
      {"iso-8859-1", false, true, "iso-8859-1"},
      {"", false, true, "utf-8"},
      {"bad\"name", false, false, "unknown-8bit"},
      {"has blank", true, true, "us-ascii"},
      {"a-name-of-more-than-forty-characters-is-no-charset", false, true, "utf-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextPartCharset(c.property, c.seven_bit, c.utf8), c.want) << c.property;
  }
  // In a header valid UTF-8 goes before the property, the reverse of a text part, where iso-8859-1
  // stays although the bytes are valid UTF-8. For the byte \xe9, which is not UTF-8 here, the
  // property is used unless it is us-ascii, which cannot label it.
  EXPECT_EQ(HeaderTextCharset("caf\xc3\xa9", "iso-8859-1"), "utf-8");
  EXPECT_EQ(HeaderTextCharset("caf\xe9", "iso-8859-1"), "iso-8859-1");
  EXPECT_EQ(HeaderTextCharset("caf\xe9", "us-ascii"), "unknown-8bit");
}

}  // namespace
}  // namespace letterdove::compose
