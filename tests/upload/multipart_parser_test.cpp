// The multipart parser, through the component's queries and through its own interface.
#include "upload/multipart_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "component/mail_engine.h"
#include "upload/upload_page.h"
#include "support/engine_access.h"

namespace letterdove {
namespace {

using testing::FieldPart;
using testing::FilePart;
using testing::FormDataType;
using testing::MultipartBody;
using testing::Part;

// What the three queries answer for one field name.
struct Answer {
  // Looked up as written here, so a row can ask in other letter case or with blanks around the
  // name.
  std::string name;
  // Empty for a file field as well: its content is not given out as a value.
  std::string value;
  std::string file_name;
  // The size is -1 for a plain field and for a name that was not found, while a file without
  // content has size 0. This is how a row tells an empty upload from no upload.
  int32_t size;
};

struct BodyCase {
  const char* title;
  std::string content_type;
  std::string body;
  // Counts the parts kept, whether or not a query can reach them: of two fields named "a" the
  // second is never answered, yet the count is 2.
  size_t entries;
  // Names that must not exist are listed too, with "", "" and -1. That is how a row shows that
  // text inside a value did not turn into a field.
  std::vector<Answer> answers;
};

const std::string kB = "XyZ";
// Built from kB, so it has to stay below it: within one source file such constants are initialised
// from top to bottom.
const std::string kType = FormDataType(kB);

std::vector<BodyCase> BodyCases() {
  const std::string long_boundary(5000, 'q');
  // Together with the boundary of 5000 and the header of 20000 characters, this shows that no
  // fixed buffer size limits a part. The field name must come back whole, whereas the file name in
  // the same row is cut to 196 letters and ".txt".
  const std::string long_name(5000, 'n');
  const std::string long_header = "X-Padding: " + std::string(20000, 'p');
  // Sizes count the content without the line end that belongs to the next delimiter. In the bare
  // line end row "hello\n\n--XyZ" leaves "hello\n", 6 bytes. In the row with the delimiter inside
  // a line, "ab--XyZ--\r\n" is 11 bytes and "zz--XyZx" is 8, which gives 19. In the row with one
  // byte changed, the lines take 3 + 7 + 7 + 6 + 1 = 24. The NUL row passes a length of 7 to
  // std::string, because a plain literal would end at the NUL; its value also loses the line break
  // before the NUL.
  return {
      {"a field and a file with a Windows path",
       kType,
       MultipartBody(kB, {FieldPart("a", "x"), FilePart("f", "C:\\dir\\y.txt", "hello")}),
       2,
       {{"a", "x", "", -1}, {"f", "", "y.txt", 5}}},
      {"field names ignore case and blanks",
       kType,
       MultipartBody(kB, {FieldPart("Email", "e@x")}),
       1,
       {{"email", "e@x", "", -1}, {"  EMAIL ", "e@x", "", -1}}},
      {"the first of two equal names wins",
       kType,
       MultipartBody(kB, {FieldPart("a", "one"), FieldPart("a", "two")}),
       2,
       {{"a", "one", "", -1}}},
      {"a text area ending in a line break keeps one",
       kType,
       MultipartBody(kB, {FieldPart("t", "line\r\n")}),
       1,
       {{"t", "line\r\n", "", -1}}},
      {"leading line ends of a file are data",
       kType,
       MultipartBody(kB, {FilePart("f", "a.txt", "\r\n\r\nabc")}),
       1,
       {{"f", "", "a.txt", 7}}},
      {"leading line ends of a field are data",
       kType,
       MultipartBody(kB, {FieldPart("a", "\r\nx")}),
       1,
       {{"a", "\r\nx", "", -1}}},
      {"a NUL ends the value of a plain field",
       kType,
       MultipartBody(kB, {FieldPart("a", std::string("ab\r\n\0cd", 7)),
                          FilePart("g", "", std::string("\0z", 2))}),
       2,
       {{"a", "ab", "", -1}, {"g", "", "", -1}}},
      {"a zero-byte file",
       kType,
       MultipartBody(kB, {FilePart("f", "zero.bin", "")}),
       1,
       {{"f", "", "zero.bin", 0}}},
      {"an empty file input is a plain field",
       kType,
       MultipartBody(kB, {FilePart("f", "", "")}),
       1,
       {{"f", "", "", -1}}},
      {"an empty text field",
       kType,
       MultipartBody(kB, {FieldPart("a", "")}),
       1,
       {{"a", "", "", -1}}},
      {"forward slashes cut the file name as backslashes do",
       kType,
       MultipartBody(kB, {FilePart("f", "/home/u/y.txt", "y")}),
       1,
       {{"f", "", "y.txt", 1}}},
      {"a final backslash is passed over",
       kType,
       MultipartBody(kB, {FilePart("f", "dir\\", "y")}),
       1,
       {{"f", "", "dir", 1}}},
      {"a delimiter in other letter case is data: a boundary is case-sensitive",
       FormDataType("bb"),
       "--bb\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--bB\r\n"
       "Content-Disposition: form-data; name=\"b\"\r\n\r\ny\r\n--bb--\r\n",
       1,
       {{"a", "x\r\n--bB\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ny", "", -1},
        {"b", "", "", -1}}},
      {"only the Content-Disposition line names the field and the file",
       kType,
       MultipartBody(kB, {{"Content-Disposition: form-data; name=\"a\"\r\n"
                           "Content-Type: text/plain; name=\"b\"; filename=\"t.txt\"",
                           "x"},
                          {"X-Note: name=\"c\"\r\ncontent-disposition: form-data; name=\"d\"",
                           "y"}}),
       2,
       {{"a", "x", "", -1}, {"b", "", "", -1}, {"c", "", "", -1}, {"d", "y", "", -1}}},
      {"a quoted boundary",
       "multipart/form-data; boundary=\" " + kB + "\"",
       MultipartBody(" " + kB, {FieldPart("a", "x")}),
       1,
       {{"a", "x", "", -1}}},
      {"a parameter after the boundary",
       kType + "; charset=UTF-8",
       MultipartBody(kB, {FieldPart("a", "x")}),
       1,
       {{"a", "x", "", -1}}},
      {"a parameter before the boundary",
       "multipart/form-data; charset=x; BOUNDARY = " + kB,
       MultipartBody(kB, {FieldPart("a", "x")}),
       1,
       {{"a", "x", "", -1}}},
      {"a semicolon or a TAB inside a quoted file name",
       kType,
       MultipartBody(kB, {FilePart("f", "report;v2.pdf", "pdf"), FilePart("g", "a\tb.txt", "t")}),
       2,
       {{"f", "", "report;v2.pdf", 3}, {"g", "", "ab.txt", 1}}},
      {"a semicolon inside a quoted field name",
       kType,
       MultipartBody(kB, {FieldPart("a;b", "x")}),
       1,
       {{"a;b", "x", "", -1}}},
      {"a field named filename is a field",
       kType,
       MultipartBody(kB, {FieldPart("filename", "v1"), FieldPart("myfilename", "v2")}),
       2,
       {{"filename", "v1", "", -1}, {"myfilename", "v2", "", -1}}},
      {"Name with a capital letter is not the name",
       kType,
       MultipartBody(kB, {{"Content-Disposition: form-data; Name=\"a\"", "x"}}),
       1,
       {{"a", "", "", -1}, {"", "x", "", -1}}},
      {"a name without quotes is empty",
       kType,
       MultipartBody(kB, {{"Content-Disposition: form-data; name=a", "x"}}),
       1,
       {{"a", "", "", -1}, {"", "x", "", -1}}},
      {"a part without headers",
       kType,
       "--" + kB + "\r\n\r\nx\r\n--" + kB + "--\r\n",
       1,
       {{"", "x", "", -1}}},
      {"a truncated body keeps the parts before",
       kType,
       "--" + kB + "\r\n" + FieldPart("a", "x").headers + "\r\n\r\nx\r\n--" + kB + "\r\n" +
           FieldPart("b", "").headers + "\r\n\r\ncut off",
       1,
       {{"a", "x", "", -1}, {"b", "", "", -1}}},
      {"a body without the delimiter", kType, "name=value&other=1", 0, {{"name", "", "", -1}}},
      {"a part without the blank line ends the parse",
       kType,
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\nx\r\n--" + kB + "--\r\n",
       0,
       {{"a", "", "", -1}}},
      {"an epilogue after the closing delimiter",
       kType,
       MultipartBody(kB, {FieldPart("a", "x")}) + std::string(300, 'e') + "\r\n--" + kB + "\r\n",
       1,
       {{"a", "x", "", -1}}},
      {"a preamble before the first delimiter",
       kType,
       "preamble\r\n" + MultipartBody(kB, {FieldPart("a", "x")}),
       1,
       {{"a", "x", "", -1}}},
      {"an empty content type is not read",
       "",
       MultipartBody(kB, {FieldPart("a", "x")}),
       0,
       {{"a", "", "", -1}}},
      {"another media type is not read",
       "multipart/mixed; boundary=" + kB,
       MultipartBody(kB, {FieldPart("a", "x")}),
       0,
       {{"a", "", "", -1}}},
      // A delimiter counts only at a line's start: within a line it is data, and nothing
      // after it can pose as a field of its own.
      {"a delimiter within a line is data",
       kType,
       MultipartBody(kB, {FieldPart("msg", "hello--" + kB + "\r\nContent-Disposition: form-data;"
                                           " name=\"to\"\r\n\r\nattacker"),
                          FilePart("f", "d.bin", "ab--" + kB + "--\r\nzz--" + kB + "x")}),
       2,
       {{"msg", "hello--" + kB + "\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\nattacker",
         "", -1},
        {"to", "", "", -1},
        {"f", "", "d.bin", 19}}},
      {"a line holding the delimiter with one byte changed is data",
       kType,
       MultipartBody(kB, {FilePart("f", "d.bin", "a\r\n--XyY\r\n--XZZ\r\n-" + kB + "\r\nb")}),
       1,
       {{"f", "", "d.bin", 24}}},
      {"a preamble holding the delimiter within a line",
       kType,
       "see --" + kB + "\r\n" + MultipartBody(kB, {FieldPart("a", "x")}),
       1,
       {{"a", "x", "", -1}}},
      {"bare line ends, as some clients send",
       kType,
       "--" + kB + "\nContent-Disposition: form-data; name=\"a\"\n\nx\n--" + kB +
           "\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\n\nhello\n\n--" +
           kB + "--\n",
       2,
       {{"a", "x", "", -1}, {"f", "", "f.txt", 6}}},
      {"a part with two Content-Disposition lines is dropped",
       kType,
       MultipartBody(kB, {FieldPart("a", "1"),
                          {"Content-Disposition: form-data; name=\"b\"\r\n"
                           "Content-Disposition: form-data; name=\"to\"",
                           "x"}}),
       1,
       {{"a", "1", "", -1}, {"b", "", "", -1}, {"to", "", "", -1}}},
      {"an escaped quote in a quoted name or file name is a quote",
       kType,
       MultipartBody(kB, {FilePart("f", "a\\\"b.txt", "x"), FieldPart("n\\\"m", "v"),
                          FilePart("w", "C:\\docs\\a.pdf", "p")}),
       3,
       {{"f", "", "a\"b.txt", 1}, {"n\"m", "v", "", -1}, {"w", "", "a.pdf", 1}}},
      {"huge boundary, header and name",
       FormDataType(long_boundary),
       MultipartBody(long_boundary,
                     {{long_header + "\r\n" + FieldPart(long_name, "x").headers, "x"},
                      FilePart("f", std::string(3000, 'F') + ".txt", "ff")}),
       2,
       {{long_name, "x", "", -1}, {"f", "", std::string(196, 'F') + ".txt", 2}}},
  };
}

TEST(MultipartParser, BodyCasesAnswerTheQueries) {
  // The vector is a temporary, but the range-based for keeps it alive until the loop ends, so the
  // reference `c` stays valid.
  for (const BodyCase& c : BodyCases()) {
    // A new page for each row, so that no entry or spool of the row before can answer a query.
    testing::UploadPage page;
    // Also holds for rows whose body is not read or cannot be parsed: a bad upload does not make
    // the start of the page fail. The row's entry count shows what became of the body.
    ASSERT_EQ(page.Post(c.content_type, c.body), status::kOk) << c.title;
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.Entries.size(), c.entries) << c.title;
    for (const Answer& a : c.answers) {
      EXPECT_EQ(page.ld.GetValue(a.name), a.value) << c.title << ": GetValue " << a.name;
      // The name in the answer has passed through the file name rules, so a row expects "y.txt"
      // for a full Windows path and "ab.txt" for a name with a TAB in it.
      EXPECT_EQ(page.ld.GetFileName(a.name), a.file_name) << c.title << ": GetFileName " << a.name;
      EXPECT_EQ(page.ld.GetFileSize(a.name), a.size) << c.title << ": GetFileSize " << a.name;
    }
  }
}

TEST(MultipartParser, ContentStartsRightAfterTheBlankLine) {
  // The three contents are the ones where an error of one line end would show: an empty file, an
  // empty field, and a file that is itself a line end.
  const std::string body = MultipartBody(kB, {FilePart("f", "e.txt", ""), FieldPart("a", ""),
                                              FilePart("g", "crlf.txt", "\r\n")});
  FormEntries entries;
  // The parser wants the delimiter with its two leading dashes, not the bare boundary, and without
  // a line end.
  upload::ParseMultipartBody(body, "--" + kB, entries);
  ASSERT_EQ(entries.size(), 3u);
  for (const FormEntry& e : entries) {
    // Offsets count from the start of the body. The content begins straight after the four bytes
    // that end the headers, so line ends which follow are data.
    EXPECT_EQ(body.substr(e.ContentStart() - 4, 4), "\r\n\r\n") << e.HeaderStart;
    // The offset is that of the delimiter's first dash; the line end before it lies neither in the
    // content nor in the delimiter.
    EXPECT_EQ(body.substr(e.NextDelimiter, 5), "--" + kB) << e.HeaderStart;
    // NameOffset counts from HeaderStart, not from the start of the body, and points at the first
    // character inside the quotes. The six bytes before it are name=" to the letter.
    EXPECT_EQ(body.substr(e.HeaderStart + e.NameOffset - 6, 6), "name=\"");
  }
  // With no content, nothing but the CR LF of the delimiter lies between the two offsets, hence
  // the difference of 2. The size must come out as 0 and not wrap below zero.
  EXPECT_EQ(entries[0].ContentStart(), entries[0].NextDelimiter - 2) << "empty content";
  EXPECT_EQ(entries[0].FileSize(), 0u);
  EXPECT_TRUE(entries[0].IsFile);
  EXPECT_FALSE(entries[1].IsFile);
  // The content CR LF is followed by the CR LF that belongs to the delimiter. Just one of the two
  // is taken off, so the size is 2, not 0 or 4.
  EXPECT_EQ(entries[2].FileSize(), 2u);
}

TEST(MultipartParser, StopsAtMaxPartsKeepingThoseBefore) {
  std::string body;
  // Each part has no headers: the empty line comes right after the delimiter's line, and the digit
  // is the content.
  for (int i = 0; i < 5; ++i) body += "--b\r\n\r\n" + std::to_string(i) + "\r\n";
  body += "--b--\r\n";
  // A limit of 0 means no limit. With five parts a limit of 5 still ends as complete, since the
  // closing delimiter is not a part; a limit of 4 stops at the fifth part and keeps the first
  // four.
  struct Case {
    size_t max_parts;
    upload::ParseEnd end;
    size_t kept;
  } cases[] = {{0, upload::ParseEnd::kComplete, 5},
               {5, upload::ParseEnd::kComplete, 5},
               {4, upload::ParseEnd::kTooManyParts, 4},
               {1, upload::ParseEnd::kTooManyParts, 1}};
  for (const Case& c : cases) {
    FormEntries entries;
    EXPECT_EQ(upload::ParseMultipartBody(body, "--b", entries, c.max_parts), c.end) << c.max_parts;
    EXPECT_EQ(entries.size(), c.kept) << c.max_parts;
  }
}

TEST(MultipartParser, DelimiterFromContentType) {
  // The answer starts with "--" whatever the input, and without a boundary it is made from other
  // text: "text/plain; charset=x" gives "--x". A result is therefore no sign that a boundary was
  // sent, and the media type has to be checked separately.
  struct Case {
    const char* content_type;
    const char* want;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "--abc"},
      {"multipart/form-data; boundary=\"a;b\"", "--\"a"},  // the value ends at the next ";"
      {"multipart/form-data;boundary=\"\"", "--"},
      {"multipart/form-data; xboundary=1; boundary=2", "--2"},  // names match exactly
      {"multipart/form-data", "--multipart/form-data"},
      {"text/plain; charset=x", "--x"},
      {"", "--"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload::DelimiterFromContentType(c.content_type), c.want) << c.content_type;
  }
}

std::optional<size_t> NaiveSearch(std::string_view range, std::string_view pattern) {
  // std::string_view finds an empty pattern at offset 0, whereas SearchBytes answers nothing for
  // it, so the reference must do the same.
  if (pattern.empty()) return std::nullopt;
  const size_t found = range.find(pattern);
  // The optional is spelled out because std::nullopt and a size_t have no common type for the
  // conditional operator.
  return found == std::string_view::npos ? std::nullopt : std::optional<size_t>(found);
}

TEST(SearchBytes, MatchesByteForByte) {
  using namespace std::string_literals;
  // The row with NUL bytes needs the "s" suffix: it keeps the length of the literal, while a plain
  // literal would make a range that ends at its first NUL and is empty. In the first row "xx--aBc
  // " takes 8 bytes, so the exact match is at 8 and the near match at 2 is passed over.
  struct Case {
    const char* title;
    std::string range;
    std::string pattern;
    std::optional<size_t> want;
  } cases[] = {
      {"other letter case is no match", "xx--aBc --AbC", "--AbC", 8},
      {"first byte must be exact", "abc Abc", "Abc", 4},
      {"no match", "abcdef", "abd", std::nullopt},
      {"match must lie inside the range", "xx--ab", "--abc", std::nullopt},
      {"NUL bytes in the range", "\0\0--b\0"s, "--b", 2},
      {"empty pattern", "abc", "", std::nullopt},
      {"pattern longer than range", "ab", "abc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload::SearchBytes(c.range, c.pattern), c.want) << c.title;
  }
}

// Long runs of candidates that fail late drive the search onto its linear path; it must still
// give the naive search's answer.
TEST(SearchBytes, AgreesWithTheNaiveSearchOnRepetitiveInput) {
  // A fixed seed gives the same inputs in every run, so a round number from a failure message can
  // be reproduced.
  std::mt19937 random(5);
  const char alphabet[] = {'a', 'A', 'b', '-'};
  for (int round = 0; round < 60; ++round) {
    std::string range(20000 + random() % 1000, 'a');
    // About 15 of 16 bytes are "a" or "A" at random, so candidates often agree for a few bytes
    // before they fail. A search that ignored letter case would find matches here that the exact
    // search does not.
    for (char& c : range) c = random() % 16 == 0 ? alphabet[random() % 4] : "aA"[random() % 2];
    std::string pattern(2 + random() % 60, 'a');
    for (char& c : pattern) c = random() % 8 == 0 ? alphabet[random() % 4] : "aA"[random() % 2];
    // A long random pattern would hardly turn up by chance, so every third round plants it near
    // the end. It stops one byte short of the end, and the search has to go through the whole
    // range to reach it.
    if (round % 3 == 0) range.replace(range.size() - pattern.size() - 1, pattern.size(), pattern);
    EXPECT_EQ(upload::SearchBytes(range, pattern), NaiveSearch(range, pattern))
        << "round " << round << " pattern " << pattern;
  }
}

// The delimiters a scan finds in a body fed in pieces of any size are those a search from one
// delimiter's end to the next finds, also when a delimiter is split between pieces, and the
// parse built on them gives the same entries.
TEST(DelimiterScan, FindsWhatTheSearchFindsWhateverThePieces) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // "--abcabcabx" repeats its own beginning: after a mismatch at the "x", the bytes already
    // matched can look like part of a new try. "--ab" is the short counterpart, which random bytes
    // produce more easily.
    const std::string delimiter = round % 2 ? "--ab" : "--abcabcabx";
    std::string body(300 + random() % 3000, 'a');
    // Drawn from the delimiters' own characters and line ends, so partial delimiters, and now and
    // then whole ones, arise without being planted.
    for (char& c : body) c = "ab-cx\r\n"[random() % 7];
    for (int i = 0; i < 6; ++i) {
      // The place is random, so a planted delimiter may stand within a line, or a later one may
      // split an earlier one. That is why the expected positions are worked out from the finished
      // body below.
      body.insert(random() % body.size(), delimiter + "\r\nname=\"n\"\r\n\r\n");
    }
    // Only a delimiter at the body's start or right after a LF counts; one within a line is
    // data, and the search goes on from its next byte.
    std::vector<uint64_t> want;
    for (size_t from = 0;;) {
      const auto hit = upload::SearchBytes(std::string_view(body).substr(from), delimiter);
      if (!hit) break;
      const size_t at = from + *hit;
      if (at == 0 || body[at - 1] == '\n') {
        want.push_back(at);
        // A delimiter that counts is stepped over whole, so two positions cannot overlap.
        from = at + delimiter.size();
      } else {
        from = at + 1;
      }
    }
    // Every fifth round limits the scan to 3 positions; 0 means no limit.
    const size_t most = round % 5 == 0 ? 3 : 0;
    upload::DelimiterScan scan(delimiter, most);
    for (size_t at = 0; at < body.size();) {
      // Pieces have 1 to 40 bytes. The longer delimiter has 11, so it can be spread over several
      // pieces and the scan must carry a partial match across more than one call.
      const size_t piece = std::min<size_t>(1 + random() % 40, body.size() - at);
      scan.Feed(std::string_view(body).substr(at, piece));
      at += piece;
    }
    // Having found as many as the limit is still complete; the scan counts as incomplete when
    // there was at least one more. It then holds the first three positions.
    if (most != 0 && want.size() > most) {
      EXPECT_FALSE(scan.Complete()) << round;
      want.resize(most);
    }
    EXPECT_EQ(scan.Positions(), want) << "round " << round;

    FormEntries scanned, searched;
    // The scan is handed over even when it stopped at its limit, and the entries must still equal
    // those of a full search. The parser therefore may not take the end of an incomplete list for
    // the end of the body.
    upload::ParseMultipartBody(body, delimiter, scanned, 0, &scan);
    upload::ParseMultipartBody(body, delimiter, searched);
    // Stops on a difference in number, because the loop below indexes both lists by the same `i`.
    ASSERT_EQ(scanned.size(), searched.size()) << round;
    for (size_t i = 0; i < scanned.size(); ++i) {
      EXPECT_EQ(scanned[i].HeaderStart, searched[i].HeaderStart) << round;
      EXPECT_EQ(scanned[i].NextDelimiter, searched[i].NextDelimiter) << round;
    }
  }
}

// MaxParts counts the parts kept: a dropped one (two Content-Disposition lines) is not one.
TEST(MultipartParser, ADroppedPartDoesNotCountTowardsTheLimit) {
  // The part to be dropped comes first. If it used up the limit of 1, the field "a" after it would
  // end the parse with kTooManyParts.
  const std::string body = MultipartBody(
      "b", {{"Content-Disposition: form-data; name=\"x\"\r\nContent-Disposition: form-data; "
             "name=\"y\"",
             "1"},
            FieldPart("a", "2")});
  FormEntries entries;
  size_t dropped = 0;
  EXPECT_EQ(upload::ParseMultipartBody(body, "--b", entries, 1, nullptr, &dropped),
            upload::ParseEnd::kComplete);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(dropped, 1u);
}

// Bodies that would make a naive parser quadratic: a long run of near-delimiters against a
// long boundary, and a huge number of tiny parts.
TEST(MultipartParser, StaysLinearOnHostileBodies) {
  const auto started = std::chrono::steady_clock::now();
  // The delimiter is 20002 dashes and an "x". In a long run of dashes it agrees for 20002 bytes at
  // each place and fails at the last one; comparing afresh at every place would take over 10^11
  // steps for 8 MiB.
  const std::string boundary = std::string(20000, '-') + "x";
  std::string near = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
  near.append(8 << 20, '-');
  FormEntries entries;
  upload::ParseMultipartBody(near, "--" + boundary, entries);
  // The part is opened but no delimiter follows it, so it is not kept.
  EXPECT_TRUE(entries.empty());

  std::string tiny;
  // The first line end closes the delimiter's line, the second is the empty line after the
  // headers, and the third belongs to the next delimiter. The parts are thus empty but complete.
  for (int i = 0; i < 200000; ++i) tiny += "--b\r\n\r\n\r\n";
  tiny += "--b--\r\n";
  // Reuses the vector, which the check above has shown to be empty, so the count below is that of
  // this body alone.
  upload::ParseMultipartBody(tiny, "--b", entries);
  EXPECT_EQ(entries.size(), 200000u);
  // One clock covers both bodies and the building of them. The bound is wide, so a slow machine
  // passes while quadratic work does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace letterdove
