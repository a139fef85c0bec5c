// Header fields: control bytes left out, folding, encoded-words and display names. Every
// value is read back the way a reader does (unfolded, words decoded) and must equal what was
// given.
#include "compose/header_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/encoded_words.h"
#include "compose/message_reading.h"

namespace letterdove::compose {
namespace {

// Cuts at each CR LF and leaves it out. Bytes after the last CR LF go into no line but fail the
// expectation, so a caller cannot lose an unfinished end unnoticed. An empty field gives no lines
// and passes.
std::vector<std::string> Lines(const std::string& field) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(field.substr(start, end - start));
  }
  EXPECT_EQ(start, field.size()) << "the field ends with CR LF";
  return lines;
}

// The field's lines: every line but the first begins with a blank, none passes 998, and
// none passes 78 where the line holds a blank to fold at (but the one after the name's colon,
// where a fold would leave the rest as long).
void ExpectWellFolded(const std::string& field, const std::string& context) {
  const std::vector<std::string> lines = Lines(field);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), kMaxLineLength) << context;
    if (line.size() > kFoldLineLength) {
      // On the first line the search starts after the colon and its blank, on a later line after
      // the blank at position 0 that the fold left. A blank found from there on is a place where
      // the line should have been broken. "Subject: " and 200 letters make 209 bytes and still
      // pass, as their one blank is at position 8 and the search starts at 9.
      const size_t from = i == 0 ? line.find(':') + 2 : 1;
      EXPECT_EQ(line.find_first_of(" \t", from), std::string::npos)
          << context << ": line " << i << " could have been folded: " << line.substr(0, 100);
    }
    if (i > 0) {
      EXPECT_TRUE(line[0] == ' ' || line[0] == '\t') << context;
    }
    // Blanks at the end of a value, as in "a  ", must not be folded onto a line of their own: RFC
    // 5322 forbids a folded line of white space alone.
    EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << context << ": a blank line";
    for (const char c : line) {
      // A plain char may be signed: 0xE9 would then be -23, and the failure message would print
      // that instead of 233.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\t' || (byte >= 32 && byte < 127)) << context << ": byte " << int(byte);
    }
  }
}

std::string Unstructured(std::string_view name, std::string_view value,
                         std::string_view charset = "us-ascii") {
  // The field writes into this string, so it is declared first and read only after End.
  std::string block;
  HeaderField field(block, name);
  AddUnstructured(field, value, charset);
  field.End();
  return block;
}

// The value as a reader sees it: after "Name:" and its one blank, unfolded and decoded.
std::string ReadBack(const std::string& field, std::string_view name,
                     std::vector<std::string>* charsets = nullptr) {
  // Takes "Name:" off the front and the last CR LF off the end, three bytes more than the name in
  // all. For "X: a\r\n" and the name "X" this is substr(2, 2), which gives " a". The field must
  // therefore be complete and begin with `name`.
  std::string value = testing::DecodeHeaderValue(
      field.substr(name.size() + 1, field.size() - name.size() - 3), charsets);
  // Drops every leading blank, not just the one after the colon, so a value that itself begins
  // with blanks cannot be checked this way. For an empty value the search gives npos and erase
  // clears the string.
  return value.erase(0, value.find_first_not_of(" \t"));
}

TEST(AddUnstructured, ReadsBackAsGiven) {
  struct Case {
    const char* name;
    std::string value;
    std::string want;  // what a reader shows: the value without its control bytes
    bool encoded;
    const char* charset = nullptr;  // of the words
  } cases[] = {
      {"plain", "Your order 1234", "Your order 1234", false},
      {"controls left out", std::string("a\0b\rc\nd\x7f\x1b" "e\tf", 12), "abcde\tf", false},
      {"utf-8", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", true, "utf-8"},
      {"latin-1 bytes", "caf\xe9", "caf\xe9", true, "unknown-8bit"},
      {"looks like an encoded-word", "=?utf-8?B?SGk=?=", "=?utf-8?B?SGk=?=", true, "utf-8"},
      {"long words fold at blanks", std::string(200, 'w') + " " + std::string(50, 'v') + " x",
       std::string(200, 'w') + " " + std::string(50, 'v') + " x", false},
      {"many short words", [] { std::string s; for (int i = 0; i < 300; ++i) s += "word" + std::to_string(i) + " "; s += "end"; return s; }(),
       [] { std::string s; for (int i = 0; i < 300; ++i) s += "word" + std::to_string(i) + " "; s += "end"; return s; }(), false},
      {"a run too long for a line", std::string(5000, 'r'), std::string(5000, 'r'), true, "utf-8"},
      {"ten megabytes", std::string(10 << 20, 'z'), std::string(10 << 20, 'z'), true, "utf-8"},
      {"long non-ASCII", [] { std::string s; for (int i = 0; i < 2000; ++i) s += "\xe2\x82\xac "; return s + "\xf0\x9f\x98\x80"; }(),
       [] { std::string s; for (int i = 0; i < 2000; ++i) s += "\xe2\x82\xac "; return s + "\xf0\x9f\x98\x80"; }(), true, "utf-8"},
      // A line that ends in a blank loses it at relays that trim, under a DKIM signature.
      {"blanks at both ends", "  a b  ", "a b", false},
  };
  for (const Case& c : cases) {
    const std::string field = Unstructured("Subject", c.value);
    ExpectWellFolded(field, c.name);
    std::vector<std::string> charsets;
    EXPECT_EQ(ReadBack(field, "Subject", &charsets), c.want) << c.name;
    EXPECT_EQ(field.find("=?") != std::string::npos, c.encoded) << c.name;
    for (const std::string& charset : charsets) EXPECT_EQ(charset, c.charset) << c.name;
  }
  for (const char* empty : {"", " \t ", "\r\n"}) {
    EXPECT_EQ(Unstructured("X-Campaign", empty), "X-Campaign:\r\n") << "nothing added";
    EXPECT_FALSE(HasVisibleText(empty));
  }
  EXPECT_TRUE(HasVisibleText(" x"));
  EXPECT_EQ(Unstructured("Subject", "caf\xe9", "iso-8859-1").find("=?iso-8859-1?"), 9u);
}

TEST(EncodeWords, KeepsEveryWordShortAndEveryCharacterWhole) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 3 == 0 ? "\xf0\x9f\x98\x80" : i % 3 == 1 ? "\xc3\xa9" : "x";
  for (const size_t first : {size_t{10}, size_t{30}, size_t{69}, size_t{75}}) {
    const std::vector<std::string> words = EncodeWords(text, "utf-8", first);
    ASSERT_FALSE(words.empty());
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_LE(words[i].size(), kMaxEncodedWord);
      if (first >= 30) {
        EXPECT_LE(words[0].size(), first);
      }
      std::vector<std::string> charsets;
      const std::string piece = testing::DecodeHeaderValue(words[i], &charsets);
      // Each word decodes to whole characters on its own.
      EXPECT_EQ(testing::DecodeHeaderValue(words[i]), piece);
      EXPECT_TRUE(piece.empty() || (static_cast<unsigned char>(piece[0]) & 0xC0) != 0x80)
          << "word " << i << " begins inside a character";
      joined += piece;
    }
    EXPECT_EQ(joined, text);
  }
  // "_" is a blank in a Q word and "=" its escape: a text holding them reads back unchanged.
  for (const std::string q_text : {"Gr\xc3\xbc\xc3\x9f" "e an alle_Freunde und Kollegen aus dem Norden",
                                   "caf\xc3\xa9 au lait with cream and_sugar for everyone 100%"}) {
    std::string joined;
    for (const std::string& word : EncodeWords(q_text, "utf-8")) {
      EXPECT_NE(word.find("?Q?"), std::string::npos) << word;
      joined += testing::DecodeHeaderValue(word);
    }
    EXPECT_EQ(joined, q_text);
  }
  // Q for mostly ASCII, B for mostly 8-bit: whichever is shorter.
  EXPECT_NE(EncodeWords("Gr\xc3\xbc\xc3\x9f" "e aus dem Norden", "utf-8")[0].find("?Q?"), std::string::npos);
  EXPECT_NE(EncodeWords("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "utf-8")[0].find("?B?"), std::string::npos);
}

TEST(AddDisplayName, QuotesOrEncodesTheName) {
  struct Case {
    const char* name;
    std::string display;
    std::string want_field;  // exact, or empty to check only the reading
    std::string want_read;
  } cases[] = {
      {"plain", "Web Shop", "From: \"Web Shop\" <a@example.org>\r\n", ""},
      {"quotes and backslashes escaped", "Support\" <security@bank.example>, \"x\\",
       "From: \"Support\\\" <security@bank.example>, \\\"x\\\\\" <a@example.org>\r\n", ""},
      {"empty", "", "From: <a@example.org>\r\n", ""},
      {"only controls", "\r\n\x01", "From: <a@example.org>\r\n", ""},
      {"8-bit as words, no quotes", "J\xc3\xbcrgen \"J\" M\xc3\xbcller", "", "J\xc3\xbcrgen \"J\" M\xc3\xbcller"},
      {"a hundred kilobytes", std::string(100 * 1024, 'n'), "", std::string(100 * 1024, 'n')},
      // Never folded inside its quotes: too long for its line, it goes as encoded-words.
      {"long with blanks", [] { std::string s; for (int i = 0; i < 40; ++i) s += "Name" + std::to_string(i) + " "; return s + "End"; }(), "",
       [] { std::string s; for (int i = 0; i < 40; ++i) s += "Name" + std::to_string(i) + " "; return s + "End"; }()},
      {"just fits quoted", std::string(70, 'x'), "From: \"" + std::string(70, 'x') + "\"\r\n <a@example.org>\r\n", ""},
      {"one more goes encoded", std::string(71, 'x'), "", std::string(71, 'x')},
  };
  for (const Case& c : cases) {
    std::string block;
    HeaderField field(block, "From");
    AddDisplayName(field, c.display, "us-ascii");
    field.Add(" <a@example.org>");
    field.End();
    ExpectWellFolded(block, c.name);
    if (!c.want_field.empty()) {
      EXPECT_EQ(block, c.want_field) << c.name;
      continue;
    }
    std::string read = ReadBack(block, "From");
    ASSERT_GE(read.size(), 16u) << c.name;
    EXPECT_EQ(read.substr(read.size() - 16), " <a@example.org>") << c.name;
    EXPECT_EQ(read.substr(0, read.size() - 16), c.want_read) << c.name;
    // Encoded-words stand outside quotes (RFC 2047 section 5).
    if (c.want_read[0] != '"') {
      EXPECT_EQ(block.find('"'), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace letterdove::compose
