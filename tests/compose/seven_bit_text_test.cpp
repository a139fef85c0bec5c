// Which texts may travel raw under 7bit inside a part, also when they arrive in pieces.
#include "compose/seven_bit_text.h"

#include <gtest/gtest.h>

#include <string>

namespace letterdove::compose {
namespace {

// The 998-byte limit leaves out the CR LF and also applies to a last line without one. A boundary
// line is "--" and a boundary at the start of a line, whatever follows it, so the closing form
// counts too. "---=_One" does not count, since its third dash breaks the match.
TEST(SevenBitTextCheck, AcceptsOnlyCleanCrLfText) {
  struct Case {
    const char* name;
    std::string text;
    bool clean;
    bool boundary_line = false;
  } cases[] = {
      {"empty", "", true},
      {"crlf lines", "a\r\nb\r\n", true},
      {"no final line end", "a\r\nb", true},
      {"998 bytes a line", std::string(998, 'x') + "\r\n" + std::string(998, 'y'), true},
      {"999 bytes a line", std::string(999, 'x') + "\r\n", false},
      {"999 bytes last line", "a\r\n" + std::string(999, 'x'), false},
      {"bare LF", "a\nb", false},
      {"bare CR", "a\rb", false},
      {"CR at the end", "a\r", false},
      {"CR CR LF", "a\r\r\n", false},
      {"NUL", std::string("a\0b", 3), false},
      {"byte 128", "a\x80", false},
      {"DEL and controls", "\x7f\t\x01\r\n", true},
      {"boundary line", "a\r\n--=_One\r\nb", true, true},
      {"second boundary's closing line first", "--=_Two--", true, true},
      {"boundary after a line start", "a--=_One\r\n", true},
      {"boundary cut short", "--=_On\r\n--=_Tw", true},
      {"boundary after a failed start", "---=_One\r\n", true},
      {"boundary line in a text that is not clean", "a\n--=_One\r\n", false},
  };
  for (const Case& c : cases) {
    // size + 1 feeds the whole text at once and keeps the step above zero. The empty text is never
    // fed, so a fresh check must already answer clean.
    for (const size_t piece : {size_t{1}, size_t{2}, c.text.size() + 1}) {
      const std::string boundaries[] = {"=_One", "=_Two"};
      SevenBitTextCheck check(boundaries);
      for (size_t at = 0; at < c.text.size(); at += piece) {
        check.Feed(std::string_view(c.text).substr(at, piece));
      }
      EXPECT_EQ(check.Clean(), c.clean) << c.name << ", pieces of " << piece;
      // The two answers are separate: a boundary line leaves the text clean. After a bare LF, the
      // same boundary text is expected not to be reported.
      EXPECT_EQ(check.HoldsBoundaryLine(), c.boundary_line) << c.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace letterdove::compose
