// The one name an uploaded file goes by: what SafeFileName makes of what browsers send, and
// that the saved file, GetFileName, the log and the queued attachment all carry it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "component/mail_engine.h"
#include "support/engine_access.h"
#include "upload/file_name_rule.h"
#include "upload/upload_page.h"

namespace letterdove {
namespace {

const std::string kRlo = "\xe2\x80\xae";        // U+202E RIGHT-TO-LEFT OVERRIDE
const std::string kE_Acute = "\xc3\xa9";         // U+00E9
const std::string kE_Combining = "e\xcc\x81";    // "e" + U+0301
const std::string kEuro = "\xe2\x82\xac";        // three bytes

TEST(FileNameRule, MakesTheNameSafeToShowAndToSave) {
  // Where a hex escape is followed by a letter from a to f, the literal is split in two: a hex
  // escape takes in as many hex digits as follow, so "\x8ea" would be read as one number too large
  // for a char. Keep the split when adding rows.
  struct Case {
    const char* title;
    std::string sent;
    std::string want;
  } cases[] = {
      {"a plain name", "report.pdf", "report.pdf"},
      {"the last piece of a Windows path", "C:\\Users\\a\\report.pdf", "report.pdf"},
      {"the last piece of a Unix path", "../../etc/passwd", "passwd"},
      {"NFD becomes NFC", "caf" + kE_Combining + ".txt", "caf" + kE_Acute + ".txt"},
      {"a right-to-left override is removed", "report" + kRlo + "fdp.exe", "reportfdp.exe"},
      {"every bidirectional control is removed",
       "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x80\xaa" "c\xe2\x81\xa6" "d\xe2\x81\xa9.txt",
       "abcd.txt"},
      {"C0, DEL and C1 controls are removed", "a\tb\x01\x7f" "c\xc2\x85" "d\xc2\x9f.txt",
       "abcd.txt"},
      {"a name that is not UTF-8 keeps its other bytes", "caf\xe9\x01.txt", "caf\xe9.txt"},
      {"leading dots go: no hidden file", "..hidden.cfg", "hidden.cfg"},
      {"an extension without a name", ".pdf", "upload.pdf"},
      {"trailing dots and blanks go", "notes.txt. . ", "notes.txt"},
      {"only dots", "...", "upload"},
      {"only controls", "\x01\x02", "upload"},
      {"nothing after the last slash", "dir/", "upload"},
      {"300 bytes are cut to 200, the extension kept",
       std::string(296, 'a') + ".pdf", std::string(196, 'a') + ".pdf"},
      {"a cut never splits a character", "x" + [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += kEuro;
         return s;
       }() + ".txt",
       "x" + [] {
         // The result is exactly full: "x" and 65 signs of three bytes make 1 + 195 = 196 bytes,
         // and ".txt" brings that to 200.
         std::string s;
         for (int i = 0; i < 65; ++i) s += kEuro;
         return s;
       }() + ".txt"},
      {"a long name that is not UTF-8 is cut, not emptied", "c" + std::string(300, '\x8b'),
       "c" + std::string(196, '\x8b')},
      {"an extension too long to keep cuts the whole name", "a." + std::string(300, 'e'),
       "a." + std::string(198, 'e')},
  };
  for (const Case& c : cases) {
    const std::string got = upload::SafeFileName(c.sent);
    EXPECT_EQ(got, c.want) << c.title;
    // The limit is checked for the short names too, so a rule that adds text, as "upload" before a
    // bare ".pdf", is held to it as well.
    EXPECT_LE(got.size(), upload::kLongestFileName) << c.title;
  }
}

TEST(FileNameRule, TheSavedFileTheQueriesTheLogAndTheAttachmentAgree) {
  // One name that needs several rules at once: the path, the override, the control byte and the
  // final dot must go, and "e" with its accent must become one character.
  const std::string sent = "C:\\in\\" + kRlo + "caf" + kE_Combining + "\x01.pdf.";
  const std::string want = "caf" + kE_Acute + ".pdf";
  testing::UploadPage page;
  ASSERT_EQ(page.Post(testing::FormDataType("XyZ"),
                      testing::MultipartBody("XyZ", {testing::FilePart("f", sent, "%PDF-1.4")})),
            status::kOk);
  EXPECT_EQ(page.ld.GetFileName("f"), want);
  EXPECT_EQ(page.ld.GetFileNameAt("f", 0), want);
  // The call is given a folder and no file name, so the name looked for there below is the
  // component's own choice.
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  EXPECT_TRUE(std::filesystem::exists(page.target.File(want)));
  // The "\r" right after the name pins its end: a logged name that still had its final dot would
  // not match.
  EXPECT_NE(page.Log().find("File name\t:\t" + want + "\r"), std::string::npos);
  const auto& attachments = testing::EngineOf(page.ld).Upload.Attachments;
  // Stops the test here if the list is empty, since the next lines index its first element.
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].name, want);
  EXPECT_EQ(attachments[0].extension, "pdf");
}

}  // namespace
}  // namespace letterdove
