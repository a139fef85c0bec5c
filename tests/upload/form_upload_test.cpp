// The upload store's lookups by name and the attachment list.
#include "upload/form_upload.h"
#include "support/attachment_fields.h"

#include <gtest/gtest.h>

#include "support/engine_access.h"
#include "upload/upload_page.h"

namespace letterdove {
namespace {

using testing::FieldPart;
using testing::FilePart;
using testing::MultipartBody;

// A store holding `body` (parsed at "--XyZ") as the intake leaves it.
struct ParsedStore {
  // The status that Post returns is dropped here, so a body that is not taken in shows up only as
  // missing entries. Tests must check a lookup for null before they use it.
  explicit ParsedStore(const std::string& body) : page() {
    page.Post(testing::FormDataType("XyZ"), body);
  }
  // The reference points into the engine that belongs to page, so it must not outlive this store.
  const CFormUpload& Upload() { return testing::EngineOf(page.ld).Upload; }
  testing::UploadPage page;
};

TEST(FindEntry, MatchesTrimmedNamesInAnyLetterCase) {
  ParsedStore store(MultipartBody("XyZ", {FieldPart(" Email\t", "first"),
                                          FieldPart("email", "second"), FieldPart("", "nameless"),
                                          FieldPart("Emailx", "other")}));
  const CFormUpload& upload = store.Upload();
  struct Case {
    const char* asked;
    const char* want;  // the value of the entry found, or null
  } cases[] = {
      {"email", "first\r\n"},      // the first in body order wins
      {"  EMAIL  ", "first\r\n"},  // blanks around the asked name go too
      {"e-mail", nullptr},
      {"emailX", "other\r\n"},
      {" \r\n", "nameless\r\n"},  // a name empty after trimming finds the nameless entry
  };
  for (const Case& c : cases) {
    const FormEntry* found = upload.FindEntry(c.asked);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << "asked " << c.asked;
    } else {
      ASSERT_NE(found, nullptr) << "asked " << c.asked;
      // FieldValueOf hands out the bytes up to the next delimiter, including the line break in
      // front of it. That is why a field sent as "first" is wanted as "first\r\n" here, while
      // GetValue answers without that break.
      EXPECT_EQ(upload.FieldValueOf(*found), c.want) << "asked " << c.asked;
    }
  }
  EXPECT_EQ(upload.FieldNameOf(upload.Entries[0]), " Email\t")
      << "the lookup must not change stored names";
}

TEST(FindFile, CountsAndIndexesTheFilesOfOneNameInBodyOrder) {
  // Entries 0, 2 and 5 are the files named docs. Entry 1 is a plain field, entry 3 has an empty
  // file name and so counts as a field, and entry 4 has another name, which leaves a count of 3.
  ParsedStore store(MultipartBody(
      "XyZ", {FilePart("docs", "a.txt", "A"), FieldPart("docs", "not a file"),
              FilePart("DOCS ", "b.txt", "BB"), FilePart("docs", "", ""),
              FilePart("other", "c.txt", "C"), FilePart("docs", "d.txt", "DDDD")}));
  const CFormUpload& upload = store.Upload();
  EXPECT_EQ(upload.FileCount("docs"), 3u);
  EXPECT_EQ(upload.FileCount("none"), 0u);
  const char* names[] = {"a.txt", "b.txt", "d.txt"};
  for (int i = 0; i < 3; ++i) {
    // The index counts files of the asked name, not entries: index 1 passes over the plain field
    // at entry 1 and gives b.txt from entry 2.
    const FormEntry* file = upload.FindFile(" Docs", i);
    ASSERT_NE(file, nullptr) << i;
    EXPECT_EQ(upload.FileNameOf(*file), names[i]);
  }
  EXPECT_EQ(upload.FindFile("docs", 3), nullptr);
  EXPECT_EQ(upload.FindFile("docs", -1), nullptr);
  // FindEntry makes no difference between files and fields. Comparing addresses also shows that it
  // answers with a pointer into Entries, not with a copy.
  EXPECT_EQ(upload.FindEntry("docs"), &upload.Entries[0]);
}

TEST(FindEntry, EmptyAndReleasedStoresFindNothing) {
  CFormUpload empty;
  EXPECT_EQ(empty.FindEntry(""), nullptr);
  ParsedStore store(MultipartBody("XyZ", {FieldPart("a", "x")}));
  // Taken straight from the engine because ReleaseUpload changes the store and ParsedStore::Upload
  // gives a const reference.
  CFormUpload& upload = testing::EngineOf(store.page.ld).Upload;
  ASSERT_NE(upload.FindEntry("a"), nullptr);
  EXPECT_TRUE(upload.ReleaseUpload());
  EXPECT_EQ(upload.FindEntry("a"), nullptr);
  EXPECT_TRUE(upload.Body().empty());
  EXPECT_EQ(upload.NoUpload, 1);
}

// Names, file names and values are read from the body; an entry holds positions only.
TEST(FormEntry, StaysSmall) { EXPECT_LE(sizeof(FormEntry), 32u); }

TEST(AttachmentLists, ExtensionIsTheTextAfterTheLastDot) {
  CFormUpload upload;
  upload.AddAttachment("/in/r.pdf", "report.final.pdf");
  // A name without a dot counts as its own extension, while a name ending in a dot has an empty
  // one. Letter case is kept, as x.TXT shows.
  upload.AddAttachment("/in/README", "README");
  upload.AddAttachment("/in/archive.", "archive.");
  upload.AddAttachment("/in/x.TXT", "x.TXT");
  EXPECT_EQ(testing::ExtensionsOf(upload.Attachments),
            (std::vector<std::string>{"pdf", "README", "", "TXT"}));
}

TEST(AttachmentLists, RemoveKeepsTheOthersInOrder) {
  CFormUpload upload;
  upload.AddAttachment("/a/0.gif", "0.gif");
  upload.AddAttachment("/a/1.doc", "1.doc");
  upload.AddAttachment("/a/2.txt", "2.txt");
  upload.RemoveAttachment(0);
  upload.RemoveAttachment(7);  // out of range: nothing changes
  // Path, name and extension are checked separately because they must stay together: after index 0
  // is gone, index 0 has to mean 1.doc in all three.
  EXPECT_EQ(testing::PathsOf(upload.Attachments), (std::vector<std::string>{"/a/1.doc", "/a/2.txt"}));
  EXPECT_EQ(testing::NamesOf(upload.Attachments), (std::vector<std::string>{"1.doc", "2.txt"}));
  EXPECT_EQ(testing::ExtensionsOf(upload.Attachments), (std::vector<std::string>{"doc", "txt"}));
}

TEST(AttachmentLists, ReleaseUploadLeavesThemAlone) {
  CFormUpload upload;
  upload.AddAttachment("/a/x.txt", "x.txt");
  // Marks the store by hand as holding an upload, so that the first release below has something to
  // do.
  upload.NoUpload = 0;
  EXPECT_TRUE(upload.ReleaseUpload());
  EXPECT_TRUE(upload.ReleaseUpload());  // the second call finds nothing to release
  EXPECT_EQ(testing::PathsOf(upload.Attachments).size(), 1u);
}

TEST(ShowAttachments, ListsTheNamesOnDiskCommaSeparated) {
  CFormUpload upload;
  EXPECT_EQ(upload.ShowAttachments(), "");
  upload.AddAttachment("/srv/a/x.txt", "x.txt");
  // The path and the given name differ here, and the list must show the last part of the path, not
  // y.doc. A path without a slash, as in the next line, is shown whole.
  upload.AddAttachment("/srv/b/y12252000103015123.doc", "y.doc");
  upload.AddAttachment("plain", "plain");
  EXPECT_EQ(upload.ShowAttachments(), "x.txt,y12252000103015123.doc,plain");
}

}  // namespace
}  // namespace letterdove
