/*
 * Checks the two steps of the policy for uploaded files: turning the setting that lists permitted
 * extensions into a vector, and judging one file against such a vector. A judgement draws on the
 * file's name, its first bytes and the type that detection reported, and it answers with a
 * verdict, the media type for the mail and the type found. A small media type table is parsed from
 * text here, so the results do not depend on the table of the machine running the tests.
 */
#include "upload/file_policy.h"

#include <gtest/gtest.h>

namespace letterdove::upload {
namespace {

// The bmp line says image/x-ms-bmp while the bmp row below reports image/bmp, so that row cannot
// pass on this table alone.
const platform::MediaTypeDatabase kDatabase = platform::ParseMediaTypes(
    "application/pdf pdf\n"
    "image/png png\n"
    "image/jpeg jpeg jpg\n"
    "text/plain txt\n"
    "text/csv csv\n"
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document docx\n"
    "image/x-ms-bmp bmp\n");

constexpr std::string_view kDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// A ZIP's first local file header naming `entry`.
std::string ZipStartingWith(std::string_view entry) {
  // The fixed part takes 4 + 22 + 2 + 2 = 30 bytes: the name's length stands at offset 26, low
  // byte first, and the name itself starts at offset 30.
  std::string bytes("PK\3\4", 4);
  bytes.append(22, '\0');
  // One byte holds the length, so `entry` must stay below 256 bytes.
  bytes += static_cast<char>(entry.size());
  bytes += '\0';
  bytes.append(2, '\0');
  bytes += entry;
  // Bytes after the name force a reader to go by the stored length, not by the end of the data.
  return bytes + "rest of the archive";
}

TEST(ParseAllowedFileTypes, ListsExtensions) {
  // Dots and blanks before an extension go even when mixed, so ".. docx" gives "docx", and the
  // empty piece between two commas adds nothing.
  EXPECT_EQ(ParseAllowedFileTypes(" .PDF, png,,jpg ,.. docx"),
            (std::vector<std::string>{"pdf", "png", "jpg", "docx"}));
  EXPECT_TRUE(ParseAllowedFileTypes("").empty());
  EXPECT_TRUE(ParseAllowedFileTypes(" , . ,").empty());
}

TEST(JudgeType, ComparesWhatWasFoundWithTheFilesOwnExtension) {
  const std::vector<std::string> allowed = {"pdf", "png", "jpg", "txt", "csv", "docx", "bmp"};
  // The member `allowed` is the expected verdict, the vector `allowed` above is the setting. Many
  // accepted rows have no bytes, because there the reported type decides; the docx rows also need
  // the right first entry. "[Content_Types].xml" has 19 characters, so the header cut to 40 bytes
  // holds 10 of them.
  struct Case {
    const char* name;
    const char* file_name;
    std::string bytes;
    platform::FileType found;
    bool allowed;
    std::string_view mail_type;
  } cases[] = {
      {"a PDF", "a.pdf", "%PDF", {"application/pdf", "binary"}, true, "application/pdf"},
      {"extension in capitals", "A.PDF", "%PDF", {"application/pdf", "binary"}, true,
       "application/pdf"},
      {"a PNG named .pdf", "scan.pdf", "", {"image/png", "binary"}, false, ""},
      {"a PDF named .png", "a.png", "", {"application/pdf", "binary"}, false, ""},
      {"jpg by mime.types", "a.jpg", "", {"image/jpeg", "binary"}, true, "image/jpeg"},
      {"bmp by the component's table", "a.bmp", "", {"image/bmp", "binary"}, true, "image/bmp"},
      {"an extension not allowed", "a.gif", "", {"image/gif", "binary"}, false, ""},
      {"no extension", "pdf", "", {"application/pdf", "binary"}, false, ""},
      {"a dot at the end", "a.pdf.", "", {"application/pdf", "binary"}, false, ""},
      {"nothing found", "a.pdf", "", {"", ""}, false, ""},
      {"no media type", "a.pdf", "", {"application/pdf\r\nBcc: x", "binary"}, false, ""},
      {"Latin-1 text as csv", "a.csv", "", {"text/plain", "iso-8859-1"}, true, "text/csv"},
      {"C source as txt is text", "a.txt", "", {"text/x-c", "us-ascii"}, true, "text/plain"},
      {"HTML as txt goes as plain text", "a.txt", "", {"text/html", "utf-8"}, true,
       "text/plain"},
      {"binary text is no text", "a.txt", "", {"text/plain", "binary"}, false, ""},
      {"a program as txt", "a.txt", "", {"application/x-executable", "binary"}, false, ""},
      {"an Office package", "a.docx", ZipStartingWith("[Content_Types].xml"),
       {std::string(kDocx), "binary"}, true, kDocx},
      {"an Office package libmagic calls a ZIP", "a.docx", ZipStartingWith("[Content_Types].xml"),
       {"application/zip", "binary"}, true, kDocx},
      {"another first entry", "a.docx", ZipStartingWith("word/document.xml"),
       {std::string(kDocx), "binary"}, false, ""},
      {"a first entry that only starts so", "a.docx",
       ZipStartingWith("[Content_Types].xml.bak"), {"application/zip", "binary"}, false, ""},
      {"a header cut short", "a.docx", ZipStartingWith("[Content_Types].xml").substr(0, 40),
       {"application/zip", "binary"}, false, ""},
      {"not a ZIP at all", "a.docx", "[Content_Types].xml", {"text/xml", "us-ascii"}, false, ""},
  };
  for (const Case& c : cases) {
    const PolicyVerdict verdict = JudgeType(c.file_name, c.bytes, c.found, allowed, kDatabase);
    EXPECT_EQ(verdict.allowed, c.allowed) << c.name;
    EXPECT_EQ(verdict.mail_type, c.mail_type) << c.name;
    // The type found is passed on unchanged for refused files too, even when it holds a line
    // break.
    EXPECT_EQ(verdict.detected, c.found.media_type) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::upload
