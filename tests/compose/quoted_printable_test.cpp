// Quoted-printable: the rules of RFC 2045 section 6.7 on exact outputs, and round trips of
// random text written in random pieces.
#include "compose/quoted_printable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compose/message_reading.h"
#include "compose/string_sink.h"

namespace letterdove::compose {
namespace {

// With `piece` 0 the step becomes size + 1, so one write takes the whole text and the step is
// above zero even for an empty one, which gets no Write, just Finish. The bytes are read after
// Finish, since a blank at the end can be judged only once nothing more can come.
std::string Encoded(std::string_view text, size_t piece = 0) {
  testing::StringSink sink;
  QuotedPrintableSink encoder(sink);
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) EXPECT_TRUE(encoder.Write(text.substr(at, piece)));
  EXPECT_TRUE(encoder.Finish());
  return sink.Bytes();
}

TEST(QuotedPrintableSink, FollowsTheRules) {
  struct Case {
    const char* name;
    std::string text;
    // A line holds 76 characters with the `=` of its soft break, so 80 x split into 75 and 5.
    // After 74 x an escape of three would reach 77, so the break comes first and the whole =FF
    // moves down.
    std::string want;
  } cases[] = {
      {"printable as it is", "Hello, world!~", "Hello, world!~"},
      {"equals sign", "a=b", "a=3Db"},
      {"8-bit and controls", std::string("\xc3\xa9\x00\x7f\x1b", 5), "=C3=A9=00=7F=1B"},
      {"line ends kept as hard breaks", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd"},
      {"CR CR LF is two breaks", "a\r\r\nb", "a\r\n\r\nb"},
      {"blank before a line end", "a \r\nb\t\nc", "a=20\r\nb=09\r\nc"},
      {"blank at the very end", "end ", "end=20"},
      {"blanks inside stay", "a  b\tc", "a  b\tc"},
      {"dot at a line start", ".\r\n.x\r\na.b", "=2E\r\n=2Ex\r\na.b"},
      {"dot first of all", ".", "=2E"},
      {"76 characters with a soft break",
       std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {"an escape is never cut", std::string(74, 'x') + "\xff",
       std::string(74, 'x') + "=\r\n=FF"},
      {"a dot after a soft break", std::string(75, 'x') + ".",
       std::string(75, 'x') + "=\r\n=2E"},
      {"a blank before a soft break stays", std::string(74, 'x') + " y",
       std::string(74, 'x') + " =\r\ny"},
      {"a blank at the end of a full line", std::string(75, 'x') + " \r\n",
       std::string(75, 'x') + "=\r\n=20\r\n"},
  };
  for (const Case& c : cases) {
    // Pieces of 1 part every CR from its LF and every blank from what follows it; the output must
    // not depend on where the writes are cut.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{2}}) {
      EXPECT_EQ(Encoded(c.text, piece), c.want) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(QuotedPrintableSink, RoundTripsRandomTextWithShortLines) {
  std::mt19937 random(20261224);
  // The length is given because a plain C string would end at the NUL.
  const std::string alphabet = std::string("ab .=\t\r\n\xc3\xa9\xff\x00", 13);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const size_t length = random() % 400;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    const std::string encoded = Encoded(text, 1 + random() % 50);
    // The decoded text has every line end as CR LF.
    std::string want;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' || text[i] == '\n') {
        want += "\r\n";
        // CR LF is one break, so its LF is skipped; CR CR LF makes two, as the first CR has no LF
        // behind it.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        want += text[i];
      }
    }
    EXPECT_EQ(testing::DecodeQuotedPrintable(encoded), want);
    size_t start = 0;
    // The second half of the condition lets through a last line without CR LF. After it `start` is
    // size + 2, so find gives npos and the loop ends.
    for (size_t end; (end = encoded.find("\r\n", start)) != std::string::npos || start < encoded.size();) {
      if (end == std::string::npos) end = encoded.size();
      const std::string_view line = std::string_view(encoded).substr(start, end - start);
      EXPECT_LE(line.size(), 76u) << line;
      EXPECT_NE(line.substr(0, 1), ".") << "a line begins with a dot";
      if (!line.empty()) {
        EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
      }
      EXPECT_EQ(line.find_first_not_of("\t !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
                std::string_view::npos);
      start = end + 2;
    }
  }
}

// A blank that ends a line must be encoded wherever it falls, also at the edge of the
// encoder's own buffer (64 KiB) or of a piece written: no encoded line may end in a blank.
TEST(QuotedPrintableSink, NoLineEndsInABlankAtAnyBufferEdge) {
  // Lines are 63 bytes and 65520 is 1040 times 63, so the shift decides where that edge falls: 0
  // puts it after the LF, 1 between CR and LF, 2 between the blank and CR, 3 before the blank.
  for (size_t shift = 0; shift < 40; ++shift) {
    std::string text(shift, 'p');
    while (text.size() < 140000) text += std::string(60, 'x') + (text.size() % 3 ? " " : "\t") + "\r\n";
    text += " ";
    // 4096 is 65 times 63 plus 1, so each further edge falls one byte later in its line.
    for (const size_t piece : {size_t{0}, size_t{65519}, size_t{65520}, size_t{4096}}) {
      const std::string encoded = Encoded(text, piece);
      for (size_t end = encoded.find("\r\n"); end != std::string::npos;
           end = encoded.find("\r\n", end + 2)) {
        ASSERT_TRUE(end == 0 || (encoded[end - 1] != ' ' && encoded[end - 1] != '\t'))
            << "shift " << shift << ", pieces of " << piece << ", at " << end;
      }
      ASSERT_TRUE(encoded.back() != ' ' && encoded.back() != '\t') << shift;
      ASSERT_EQ(testing::DecodeQuotedPrintable(encoded), text) << shift;
    }
  }
}

TEST(QuotedPrintableSink, HandsOnLargeTextInPieces) {
  std::string text;
  // The literal is split after \x9f because the hex escape would otherwise take the `e` as a
  // further digit.
  for (int i = 0; i < 50000; ++i) text += "Gr\xc3\xbc\xc3\x9f" "e, line " + std::to_string(i) + " \r\n";
  testing::StringSink sink;
  QuotedPrintableSink encoder(sink);
  ASSERT_TRUE(encoder.Write(text));
  ASSERT_TRUE(encoder.Finish());
  EXPECT_GT(sink.Writes().size(), 10u);
  EXPECT_EQ(testing::DecodeQuotedPrintable(sink.Bytes()), text);

  testing::RefusingSink refusing(1000);
  QuotedPrintableSink failing(refusing);
  EXPECT_FALSE(failing.Write(text));
  // The text is about 1.09 MB, so the sink refuses during Write; Finish must still report the
  // failure afterwards.
  EXPECT_FALSE(failing.Finish());
}

}  // namespace
}  // namespace letterdove::compose
