// Multipart bodies from other projects' test suites, read where they lie
// ($LETTERDOVE_SHARED/corpus, else ../shared/corpus); skipped when absent. Every body must
// parse without a fault; where the corpus gives the expected bytes and our rules agree with
// its project's, the answers and the saved bytes are checked too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "component/mail_engine.h"
#include "upload/upload_page.h"
#include "support/attachment_fields.h"
#include "support/engine_access.h"

namespace letterdove {
namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset. The fallback is relative, so it depends on the directory the
// tests are started from.
fs::path CorpusFolder() {
  const char* shared = std::getenv("LETTERDOVE_SHARED");
  return fs::path(shared != nullptr && *shared != '\0' ? shared : "../shared") / "corpus";
}

// Declares `folder` in the test that uses it and leaves that test when the corpus is absent.
// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body,
// once per scope, before anything that needs the files.
#define REQUIRE_CORPUS(sub)                                                        \
  const fs::path folder = CorpusFolder() / (sub);                                  \
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder.string()

// A lenient decoder for the expectation files: characters outside the alphabet, blanks and "="
// among them, are skipped. Bits short of a whole byte at the end are dropped, which takes care of
// the padding.
std::string Base64Decoded(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // strchr also finds the terminating null of the alphabet, so a null character is excluded
    // first; it would otherwise count as digit 64.
    const char* at = c == '\0' ? nullptr : std::strchr(alphabet, c);
    if (at == nullptr) continue;
    bits = (bits << 6) | static_cast<unsigned>(at - alphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return bytes;
}

// Saves the file of `field` and answers its bytes, or a note of the result code.
std::string SavedBytes(testing::UploadPage& page, const std::string& field) {
  const int32_t result = page.ld.AttachFile(field, page.target.Path());
  // The note takes the place of the bytes, so a failed comparison shows the result code, and a
  // test can also expect a certain code, as the python-multipart cases do.
  if (result != 0) return "<AttachFile " + std::to_string(result) + ">";
  // Relies on AttachFile having put its file at the end of the attachments, also when a page saves
  // several files in turn.
  return testing::ReadFile(testing::PathsOf(testing::EngineOf(page.ld).Upload.Attachments).back());
}

// Quoting lets a boundary contain characters, such as "/" or "=", that a bare parameter value may
// not have.
std::string Quoted(std::string boundary) {
  return "multipart/form-data; boundary=\"" + boundary + "\"";
}

TEST(Corpus, WerkzeugBrowserCaptures) {
  REQUIRE_CORPUS("werkzeug");
  struct Capture {
    const char* folder;
    const char* boundary;
    const char* file1;
    const char* file2;
    const char* text;
  } captures[] = {
      {"firefox3-2png1txt", "---------------------------186454651713519341951581030105",
       "anchor.png", "application_edit.png", "example text"},
      {"firefox3-2pnglongtext", "---------------------------14904044739787191031754711748",
       "accept.png", "add.png", "--long text\r\n--with boundary\r\n--lookalikes--"},
      {"opera8-2png1txt", "----------zEO9jQKmLc2Cq88c23Dx19", "arrow_branch.png",
       "award_star_bronze_1.png", "blafasel \xc3\xb6\xc3\xa4\xc3\xbc"},
      {"webkit3-2png1txt", "----WebKitFormBoundaryjdSFhcARk8fyGNy6", "gtk-apply.png",
       "gtk-no.png", "this is another text with \xc3\xbcml\xc3\xa4\xc3\xbcts"},
      {"ie6-2png1txt", "---------------------------7d91b03a20128", "file1.png", "file2.png",
       "ie6 sucks :-/"},
  };
  for (const Capture& c : captures) {
    const fs::path dir = folder / c.folder;
    // A page per capture, because the five share field names and an answer must come from the body
    // just posted.
    testing::UploadPage page;
    ASSERT_EQ(page.Post(Quoted(c.boundary), testing::ReadFile(dir / "request.http")), 0);
    EXPECT_EQ(page.ld.GetFileName("file1"), c.file1) << c.folder;
    EXPECT_EQ(page.ld.GetFileName("file2"), c.file2) << c.folder;
    EXPECT_EQ(page.ld.GetValue("text"), c.text) << c.folder;
    for (const char* field : {"file1", "file2"}) {
      // The original of a file is stored under its field name, not under the name the browser
      // sent: file1.png is what firefox3-2png1txt uploaded as anchor.png.
      const std::string want = testing::ReadFile(dir / (std::string(field) + ".png"));
      EXPECT_EQ(page.ld.GetFileSize(field), static_cast<int32_t>(want.size())) << c.folder;
      // Checked as a truth value to keep image bytes out of the failure message.
      EXPECT_TRUE(SavedBytes(page, field) == want) << c.folder << " " << field;
    }
  }
  // The 2010 original sends the full UNC path; the base name is what follows the last "\".
  testing::UploadPage ie7;
  ASSERT_EQ(ie7.Post(Quoted("---------------------------7da36d1b4a0164"),
                     testing::ReadFile(folder / "ie7_full_path_request@ab6150fa" /
                                       "ie7_full_path_request.http")),
            0);
  EXPECT_EQ(ie7.ld.GetFileName("cb_file_upload_multiple"),
            "Sellersburg Town Council Meeting 02-22-2010doc.doc");
  EXPECT_EQ(ie7.ld.GetValue("categoryId"), "2");
  EXPECT_EQ(ie7.ld.GetValue("description"), "Minutes from the 2010 Town council");
}

// One expected part. `type` decides how it is checked: "file" by name and saved bytes, anything
// else by value. `data` is already decoded.
struct YamlPart {
  std::string name, type, file_name, data;
};

// The few shapes of python-multipart's expectation files: a boundary, then either an error
// or a list of parts with base64 data.
bool ReadExpectation(const fs::path& path, std::string& boundary, std::vector<YamlPart>& parts) {
  std::ifstream in(path);
  std::string line;
  // Set while the lines under a "data:" key are read, and cleared when the next part begins.
  bool in_data = false;
  // The text after the first colon, without leading blanks and one pair of quotes. The colon
  // search stops at the first hit, so a value may hold colons itself: "boundary: 'a:b'" gives a:b.
  const auto value = [](const std::string& l) {
    std::string v = l.substr(l.find(':') + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"')) v = v.substr(1, v.size() - 2);
    return v;
  };
  while (std::getline(in, line)) {
    // A blank line finds no character and gives npos; the minimum turns that into the line's
    // length, so substr yields an empty text instead of throwing.
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    // Tested on the untrimmed line, so an indented key of that name does not count.
    if (line.starts_with("boundary:")) {
      boundary = value(line);
    } else if (trimmed.starts_with("error:")) {
      // False means that the project rejects the body. A boundary read before this line stays set,
      // and the caller still posts the body with it.
      return false;
    } else if (trimmed.starts_with("- name:")) {
      parts.push_back({value(trimmed.substr(2)), "", "", ""});
      in_data = false;
    } else if (parts.empty()) {
      // Lines ahead of the first part have nowhere to go; this also protects the back() calls
      // below.
      continue;
    } else if (trimmed.starts_with("type:")) {
      parts.back().type = value(trimmed);
    } else if (trimmed.starts_with("file_name:")) {
      parts.back().file_name = value(trimmed);
    } else if (trimmed.starts_with("data:")) {
      // The base64 text is expected on the following lines; what stands on this one is not
      // decoded.
      in_data = true;
    } else if (in_data) {
      // Each line is decoded on its own and bits do not carry over, so a line has to hold whole
      // groups of four characters. Base64 has no colon, so such a line cannot be taken for one of
      // the keys above.
      parts.back().data += Base64Decoded(trimmed);
    }
  }
  return true;
}

TEST(Corpus, PythonMultipartCases) {
  REQUIRE_CORPUS("python-multipart");
  // Where that project's rules are not ours.
  const std::set<std::string> not_our_rules = {
      // It decodes Content-Transfer-Encoding; we keep the bytes as sent (and mixed_case_headers
      // also sends its names unquoted, which name no field here).
      "base64_encoding", "quoted_printable_encoding", "mixed_plain_and_base64_encoding",
      "mixed_case_headers",
      // The content holds the delimiter followed by other bytes ("\r\n----boundary-Q"): it
      // demands CR LF or "--" after a delimiter, we split at every occurrence (RFC 2046 keeps
      // the delimiter out of any content).
      "almost_match_boundary_without_CR", "almost_match_boundary_without_LF",
      "almost_match_boundary_without_final_hyphen",
      // The body opens with "--boundary", not with the delimiter "----boundary".
      "single_field_blocks"};
  size_t checked = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() != ".http") continue;
    const std::string name = item.path().stem().string();
    std::string boundary;
    std::vector<YamlPart> parts;
    const bool accepted = ReadExpectation(fs::path(item.path()).replace_extension(".yaml"),
                                          boundary, parts);
    testing::UploadPage page;
    // Posted before the filter below: bodies that the other project rejects, or reads by other
    // rules, must still be taken with result 0. Just the comparison of answers is left out for
    // them.
    ASSERT_EQ(page.Post(Quoted(boundary), testing::ReadFile(item.path())), 0) << name;
    if (!accepted || not_our_rules.count(name) != 0) continue;
    std::set<std::string> seen;
    for (const YamlPart& part : parts) {
      if (!seen.insert(part.name).second) continue;  // only the first of a name is reachable
      if (part.type == "file") {
        EXPECT_EQ(page.ld.GetFileName(part.name), part.file_name) << name;
        // A file without content is not saved: AttachFile answers 2, and the note from SavedBytes
        // is what must come back.
        EXPECT_EQ(SavedBytes(page, part.name), part.data.empty() ? "<AttachFile 2>" : part.data)
            << name << " " << part.name;
      } else {
        EXPECT_EQ(page.ld.GetValue(part.name), part.data) << name << " " << part.name;
      }
    }
    // Counts the bodies whose answers were compared, not those merely posted.
    ++checked;
  }
  // A floor, so that a mostly empty folder or a filter that leaves out too much does not pass
  // unnoticed.
  EXPECT_GT(checked, 10u);
}

// formidable's captures are whole HTTP requests: the boundary is in the Content-Type header.
TEST(Corpus, FormidableRequestsParseWithoutFault) {
  REQUIRE_CORPUS("formidable");
  size_t parsed = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder / "http")) {
    if (item.path().extension() != ".http") continue;
    const std::string request = testing::ReadFile(item.path());
    size_t split = request.find("\r\n\r\n");
    // Length of the blank line between head and body: 4 for CR LF pairs, 2 for captures stored
    // with bare line feeds. The body starts at split + gap, so a wrong length would shift its
    // first bytes.
    size_t gap = 4;
    if (split == std::string::npos) {
      split = request.find("\n\n");
      gap = 2;
    }
    ASSERT_NE(split, std::string::npos) << item.path();
    const std::string head = request.substr(0, split);
    std::string content_type;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      // getline cuts at the line feed and leaves the carriage return, which would otherwise end up
      // in the boundary.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Header names are matched without regard to case on a copy; the value is cut from the
      // original line, because a boundary is case-sensitive.
      std::string lower = line;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // 13 is the length of "content-type:". A blank after the colon stays in the value, and a
      // later header of that name replaces an earlier one.
      if (lower.starts_with("content-type:")) content_type = line.substr(13);
    }
    testing::UploadPage page;
    ASSERT_EQ(page.Post(content_type, request.substr(split + gap)), 0) << item.path();
    for (const FormEntry& e : testing::EngineOf(page.ld).Upload.Entries) {
      // Equality is allowed: an offset at the very end of the body is still within bounds, one
      // beyond it would let a reader run past the buffer.
      EXPECT_LE(e.NextDelimiter, testing::EngineOf(page.ld).Upload.Body().size()) << item.path();
    }
    ++parsed;
  }
  EXPECT_GT(parsed, 15u);

  // This capture is read whole as a body, with no head to split off, so the boundary is given
  // here.
  testing::UploadPage video;
  ASSERT_EQ(video.Post("multipart/form-data; boundary="
                       "---------------------------10102754414578508781458777923",
                       testing::ReadFile(folder / "multi_video.upload")),
            0);
  EXPECT_EQ(testing::EngineOf(video.ld).Upload.Entries.size(), 3u);
}

TEST(Corpus, RackBodies) {
  REQUIRE_CORPUS("rack");
  std::map<std::string, std::string> boundaries;
  // Tab-separated: file name, boundary, then columns that are not used here. Empty lines and those
  // starting with "#" are skipped.
  std::ifstream table(folder / "EXPECTED.tsv");
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    const size_t tab2 = line.find('\t', tab + 1);
    // Takes what lies between the two tabs. With no second tab, tab2 is npos and the count exceeds
    // the rest of the line, so substr stops at its end.
    boundaries[line.substr(0, tab)] = line.substr(tab + 1, tab2 - tab - 1);
  }
  for (const auto& [name, boundary] : boundaries) {
    // A name in the table may have no file in the folder; that is no failure.
    if (!fs::exists(folder / name)) continue;
    testing::UploadPage page;
    ASSERT_EQ(page.Post(Quoted(boundary), testing::ReadFile(folder / name)), 0) << name;
    const CFormUpload& upload = testing::EngineOf(page.ld).Upload;
    for (const FormEntry& e : upload.Entries) {
      // Files are opened by such names, and a null character would cut the name short for system
      // calls that take C strings.
      EXPECT_EQ(upload.FileNameOf(e).find('\0'), std::string::npos) << name;
    }
  }
  // From here on single bodies are checked for their answers, with the boundary written out and
  // not looked up in the table.
  testing::UploadPage binary;
  ASSERT_EQ(binary.Post(Quoted("AaB03x"), testing::ReadFile(folder / "binary")), 0);
  EXPECT_EQ(binary.ld.GetValue("submit-name"), "Larry");
  EXPECT_EQ(binary.ld.GetFileName("files"), "rack-logo.png");
  EXPECT_TRUE(SavedBytes(binary, "files") == testing::ReadFile(folder / "rack-logo.png"));

  // A file field without content still answers its name, with size 0.
  testing::UploadPage empty;
  ASSERT_EQ(empty.Post(Quoted("AaB03x"), testing::ReadFile(folder / "empty")), 0);
  EXPECT_EQ(empty.ld.GetFileName("files"), "file1.txt");
  EXPECT_EQ(empty.ld.GetFileSize("files"), 0);

  testing::UploadPage semicolon;
  ASSERT_EQ(semicolon.Post(Quoted("AaB03x"), testing::ReadFile(folder / "semicolon")), 0);
  // Just asks for some name: a semicolon in the header must not make the file name vanish, but its
  // exact form is left open.
  EXPECT_NE(semicolon.ld.GetFileName("files"), "");
}

}  // namespace
}  // namespace letterdove
