// The upload store's lookup and the three parallel attachment lists.
#include "upload/form_upload.h"
#include "support/attachment_fields.h"

#include <gtest/gtest.h>

namespace letterdove {
namespace {

FormEntry Field(std::string name, std::string value) {
  FormEntry entry;
  entry.FieldName = std::move(name);
  entry.FieldValue = std::move(value);
  return entry;
}

TEST(FindEntry, MatchesTrimmedNamesInAnyLetterCase) {
  CFormUpload upload;
  upload.Entries.push_back(Field(" Email\t", "first"));
  upload.Entries.push_back(Field("email", "second"));
  upload.Entries.push_back(Field("", "nameless"));

  struct Case {
    const char* asked;
    const char* want;  // FieldValue of the entry found, or null
  } cases[] = {
      {"email", "first"},        // the first in body order wins
      {"  EMAIL  ", "first"},    // blanks around the asked name go too
      {"e-mail", nullptr},
      {" \r\n", "nameless"},     // a name empty after trimming finds the nameless entry
  };
  for (const Case& c : cases) {
    const FormEntry* found = upload.FindEntry(c.asked);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << "asked " << c.asked;
    } else {
      ASSERT_NE(found, nullptr) << "asked " << c.asked;
      EXPECT_EQ(*found->FieldValue, c.want) << "asked " << c.asked;
    }
  }
  EXPECT_EQ(upload.Entries[0].FieldName, " Email\t") << "the lookup must not change stored names";
}

TEST(FindEntry, EmptyAndReleasedStoresFindNothing) {
  CFormUpload upload;
  EXPECT_EQ(upload.FindEntry(""), nullptr);
  upload.NoUpload = 0;
  upload.Entries.push_back(Field("a", "x"));
  EXPECT_TRUE(upload.ReleaseUpload());
  EXPECT_EQ(upload.FindEntry("a"), nullptr);
  EXPECT_EQ(upload.NoUpload, 1);
}

TEST(AttachmentLists, ExtensionIsTheTextAfterTheLastDot) {
  CFormUpload upload;
  upload.AddAttachment("/in/r.pdf", "report.final.pdf");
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
  EXPECT_EQ(testing::PathsOf(upload.Attachments), (std::vector<std::string>{"/a/1.doc", "/a/2.txt"}));
  EXPECT_EQ(testing::NamesOf(upload.Attachments), (std::vector<std::string>{"1.doc", "2.txt"}));
  EXPECT_EQ(testing::ExtensionsOf(upload.Attachments), (std::vector<std::string>{"doc", "txt"}));
}

TEST(AttachmentLists, ReleaseUploadLeavesThemAlone) {
  CFormUpload upload;
  upload.AddAttachment("/a/x.txt", "x.txt");
  upload.NoUpload = 0;
  EXPECT_TRUE(upload.ReleaseUpload());
  EXPECT_TRUE(upload.ReleaseUpload());  // the second call finds nothing to release
  EXPECT_EQ(testing::PathsOf(upload.Attachments).size(), 1u);
}

TEST(ShowAttachments, ListsTheNamesOnDiskCommaSeparated) {
  CFormUpload upload;
  EXPECT_EQ(upload.ShowAttachments(), "");
  upload.AddAttachment("/srv/a/x.txt", "x.txt");
  upload.AddAttachment("/srv/b/y12252000103015123.doc", "y.doc");
  upload.AddAttachment("plain", "plain");
  EXPECT_EQ(upload.ShowAttachments(), "x.txt,y12252000103015123.doc,plain");
}

}  // namespace
}  // namespace letterdove
