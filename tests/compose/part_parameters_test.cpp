// The file-name parameters of attachment parts, read back the way RFC 2045/2231 readers do.
#include "compose/part_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "compose/message_reading.h"

namespace letterdove::compose {
namespace {

// Builds one complete Content-Disposition field in a fresh string: the field name, " attachment;",
// a single parameter written by the given function, and the end of the field. Taking the adder as
// a pointer lets the test put the same file name through AddNameParameter and
// AddFilenameParameter. The charset passed in is fixed at us-ascii, so the label expected for
// 8-bit names has to follow from their bytes.
std::string Parameter(void (*add)(HeaderField&, std::string_view, std::string_view),
                      std::string_view name) {
  std::string block;
  HeaderField field(block, "Content-Disposition");
  field.Add(" attachment;");
  add(field, name, "us-ascii");
  field.End();
  return block;
}

// Takes upper-case hex digits only. A lower-case digit gives -1, so an escape such as %c3 decodes
// to the wrong byte and the comparison with the file name fails. "%C3" gives 12 * 16 + 3 = 195.
int PercentValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// RFC 2231: the filename*0*, filename*1* ... segments (or filename*) joined and decoded.
std::string ReadRfc2231(const std::string& field, std::string* charset) {
  std::string joined;
  // The round with n = -1 looks for the unnumbered filename*= form. If it is there, its value is
  // the whole text; if not, the count goes on from 0 and stops at the first number that is
  // missing, so a gap in the numbering loses the rest.
  for (int n = -1;; ++n) {
    const std::string key = n < 0 ? " filename*=" : " filename*" + std::to_string(n) + "*=";
    const size_t at = field.find(key);
    if (at == std::string::npos) {
      if (n < 0) continue;
      break;
    }
    const size_t start = at + key.size();
    const size_t end = field.find_first_of(";\r", start);
    joined += field.substr(start, end - start);
    if (n < 0) break;
  }
  // The segments are joined before this split because the charset stands once, in front of the
  // whole value. Two adjacent quotes mean an empty language tag; a value without them reads as
  // empty and leaves *charset untouched.
  const size_t quote = joined.find("''");
  if (quote == std::string::npos) return {};
  *charset = joined.substr(0, quote);
  std::string bytes;
  for (size_t i = quote + 2; i < joined.size(); ++i) {
    if (joined[i] == '%') {
      bytes += static_cast<char>(PercentValue(joined[i + 1]) * 16 + PercentValue(joined[i + 2]));
      i += 2;
    } else {
      bytes += joined[i];
    }
  }
  return bytes;
}

// No empty line (it would end the header block), none over 998, and none over 78 that holds a
// blank to fold at outside quotes. Inside quotes nothing is folded while a line can hold it.
void ExpectShortLines(const std::string& field, const std::string& context) {
  size_t start = 0;
  for (size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = field.substr(start, end - start);
    EXPECT_FALSE(line.empty()) << context;
    EXPECT_LE(line.size(), 998u) << context;
    const bool quoted = line.find('"') != std::string::npos;
    if (line.size() > 78 && !quoted) {
      EXPECT_EQ(line.find(' ', 1), std::string::npos) << context << ": " << line;
    }
  }
  const size_t open = field.find('"');
  if (open != std::string::npos && field.size() < 998) {
    EXPECT_EQ(field.find("\r\n", open), field.rfind("\r\n")) << context << ": folded inside quotes";
  }
}

TEST(FilenameParameters, PlainNamesQuotedOthersEncodedForOldAndNewReaders) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string want_plain;  // the quoted form, when the name stands as it is
  } cases[] = {
      {"plain", "report.pdf", "\"report.pdf\""},
      {"quote and backslash", "x.pdf\"; filename=\"evil.exe\\", "\"x.pdf\\\"; filename=\\\"evil.exe\\\\\""},
      {"blanks", "my report.pdf", "\"my report.pdf\""},
      {"controls left out", "a\r\nb\x01.pdf", "\"ab.pdf\""},
      {"fits its line quoted", std::string(60, 'q') + ".pdf", "\"" + std::string(60, 'q') + ".pdf\""},
      {"longer than a line, no blank", std::string(90, 'q') + ".pdf", ""},
      {"longer than a line, blanks", [] { std::string s; for (int i = 0; i < 12; ++i) s += "Invoice " + std::to_string(i) + " "; return s + ".pdf"; }(), ""},
      {"utf-8", "Rechnung M\xc3\xa4rz.pdf", ""},
      {"long utf-8", [] { std::string s; for (int i = 0; i < 60; ++i) s += "\xc3\xa9t\xc3\xa9 "; return s + ".pdf"; }(), ""},
      {"latin-1", "caf\xe9.txt", ""},
      // "_" stands for a blank in Q words, "%" opens an escape in RFC 2231 values: both must
      // be encoded, or the name reads back changed.
      {"utf-8 with _ and %", "r\xc3\xa9sum\xc3\xa9_100%_v2 %41.pdf", ""},
      {"a hundred kilobytes", std::string(100 * 1024, 'n') + ".pdf", ""},
  };
  for (const Case& c : cases) {
    const std::string name = Parameter(AddNameParameter, c.file_name);
    const std::string filename = Parameter(AddFilenameParameter, c.file_name);
    ExpectShortLines(name, c.name);
    ExpectShortLines(filename, c.name);
    EXPECT_EQ(name.substr(0, 34), "Content-Disposition: attachment;\r\n") << c.name;
    std::string charset;
    if (!c.want_plain.empty()) {
      EXPECT_EQ(testing::DecodeHeaderValue(name.substr(34)), " name=" + c.want_plain + "\r\n") << c.name;
      if (c.want_plain.find('\\') == std::string::npos) {
        EXPECT_EQ(filename.substr(34), " filename=" + c.want_plain + "\r\n") << c.name;
      } else {
        // Escapes some readers would show: the file name goes percent-encoded instead.
        EXPECT_EQ(ReadRfc2231(filename, &charset), c.file_name) << c.name;
      }
      continue;
    }
    // Old readers: name="<encoded-words>".
    const size_t open = name.find("name=\"");
    ASSERT_NE(open, std::string::npos) << c.name;
    const std::string words = name.substr(open + 6, name.rfind('"') - open - 6);
    EXPECT_EQ(testing::DecodeHeaderValue(words), c.file_name) << c.name;
    // New readers: filename*=charset''percent-encoded, in continuations when long.
    EXPECT_EQ(ReadRfc2231(filename, &charset), c.file_name) << c.name << "\n" << filename.substr(0, 300);
    EXPECT_EQ(charset, c.file_name.find('\xe9') == 3 ? "unknown-8bit" : "utf-8") << c.name;
    EXPECT_EQ(filename.find(" filename=\""), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::compose
