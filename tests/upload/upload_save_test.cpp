// AttachFile, DeleteAttachedFile and the upload error log, through the component.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "component/mail_engine.h"
#include "upload/upload_page.h"
#include "support/attachment_fields.h"
#include "support/engine_access.h"

namespace letterdove {
namespace {

using testing::FieldPart;
using testing::FilePart;
using testing::FormDataType;
using testing::MultipartBody;

// Posts an in-memory multipart form to the component, then compares the result code, the files
// left in the target folder and the attachment list inside the engine. SavePage sends the same
// form each time, so a test that uses it begins with a known set of uploaded files and an empty
// target folder. Saving looks up a field of that form and writes its content under a free name,
// while forwarding, switched on with put_ForwardAttachment(1), only queues a folder and file name.
// The time stamps in expected names come from the page's fixed clock.
const std::string kType = FormDataType("XyZ");
// The content begins and ends with CR LF and holds --XyY, which differs from the real delimiter
// --XyZ only in its last letter. A parser that trims line breaks or matches part of a delimiter
// would alter these 25 bytes and fail the comparisons with kPhoto.
const std::string kPhoto = "\r\n\xff\xd8 photo bytes\r\n--XyY\r\n";

// A page holding an upload of: a plain field "a", the file "photo.jpg", an empty file, a
// file named with a climbing path and a few names that name no file.
struct SavePage : testing::UploadPage {
  SavePage() {
    Post(kType, MultipartBody("XyZ", {FieldPart("a", "x"), FilePart("f", "photo.jpg", kPhoto),
                                      FilePart("empty", "e.txt", ""),
                                      FilePart("climb", "../../x.txt", "x"),
                                      FilePart("dot", "sub/.", "d"), FilePart("dotdot", "..", "d"),
                                      FilePart("slash", "sub/", "s"),
                                      FilePart("readme", "README", "r")}));
  }
  // Reaches the engine behind the component, because the tests compare the full paths, names and
  // extensions of its attachment list.
  const CFormUpload& Upload() { return testing::EngineOf(ld).Upload; }
};

// Result 0 means saved, 2 an upload without content, and 4 a field that is absent or holds no
// file. The saved name is what follows the last slash, so ../../x.txt becomes x.txt; where that
// leaves nothing, one dot or two dots, the file is called upload.
TEST(AttachFile, ResultsAndWhatTheyLeave) {
  struct Case {
    const char* title;
    const char* field;
    int32_t want;
    const char* written;  // the file in the target folder afterwards, or null
  } cases[] = {
      {"saved", "f", 0, "photo.jpg"},
      {"a climbing path stays in the folder", "climb", 0, "x.txt"},
      {"a name without extension", "readme", 0, "README"},
      {"no such field", "nothing", 4, nullptr},
      {"a plain field", "a", 4, nullptr},
      {"an empty file", "empty", 2, nullptr},
      {"a name that is a dot", "dot", 0, "upload"},
      {"a name that is two dots", "dotdot", 0, "upload"},
      {"a name that is empty after the last slash", "slash", 0, "upload"},
  };
  for (const Case& c : cases) {
    // A fresh page for each case means an empty folder, so no name is taken yet and no time stamp
    // enters the expected names.
    SavePage page;
    EXPECT_EQ(page.ld.AttachFile(c.field, page.target.Path()), c.want) << c.title;
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(page.target.Path())) {
      files.push_back(item.path().filename().string());
    }
    if (c.written == nullptr) {
      EXPECT_TRUE(files.empty()) << c.title;
      EXPECT_TRUE(testing::PathsOf(page.Upload().Attachments).empty()) << c.title;
    } else {
      // Comparing the whole listing also proves that no second file was left beside the expected
      // one.
      EXPECT_EQ(files, std::vector<std::string>{c.written}) << c.title;
      // For the climbing case this is the very place ../../x.txt would reach if the folder and the
      // uploaded name were simply joined.
      EXPECT_FALSE(std::filesystem::exists(page.target.Path() + "/../../" + c.written)) << c.title;
      EXPECT_EQ(testing::PathsOf(page.Upload().Attachments),
                std::vector<std::string>{page.target.File(c.written)}) << c.title;
    }
  }
}

TEST(AttachFile, SavesTheExactBytesWithOrWithoutTheFinalSlash) {
  for (const char* suffix : {"", "/"}) {
    SavePage page;
    // The form calls the field f, so asking for F also checks that letter case does not matter.
    ASSERT_EQ(page.ld.AttachFile("F", page.target.Path() + suffix), 0) << "suffix " << suffix;
    // One expected path serves both suffixes: a folder given with its slash must not put a doubled
    // slash into the list.
    EXPECT_EQ(testing::PathsOf(page.Upload().Attachments),
              std::vector<std::string>{page.target.File("photo.jpg")});
    EXPECT_EQ(testing::NamesOf(page.Upload().Attachments), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(testing::ReadFile(page.target.File("photo.jpg")), kPhoto);
    struct stat st{};
    ASSERT_EQ(::stat(page.target.File("photo.jpg").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(AttachFile, AnEmptyFolderMeansTheTemporaryFolder) {
  SavePage page;
  // The variable changes only after the page has made its own folders, and goes back to its old
  // value when the test ends.
  testing::ScopedEnvironment tmp("TMPDIR", page.target.Path());
  EXPECT_EQ(page.ld.AttachFile("f", ""), 0);
  EXPECT_EQ(testing::ReadFile(page.target.File("photo.jpg")), kPhoto);
}

// The stamp is month, day, year, hour, minute, second and millisecond: 12 25 2000 10 30 15 123. It
// goes between name and extension, but in front of a name that has no extension, as with README.
// The clock stands still, so the third save meets the stamped name too and gets -2 after the
// stamp.
TEST(AttachFile, ATakenNameGetsTheTimeStampAndThenAFreeVariant) {
  SavePage page;
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);  // the same millisecond
  ASSERT_EQ(page.ld.AttachFile("readme", page.target.Path()), 0);
  ASSERT_EQ(page.ld.AttachFile("readme", page.target.Path()), 0);
  EXPECT_EQ(page.ld.get_ShowAttachments(),
            "photo.jpg,photo12252000103015123.jpg,photo12252000103015123-2.jpg,README,"
            "12252000103015123README");
  // The list keeps the uploaded name apart from the name on disk, so a renamed file still carries
  // its original name.
  EXPECT_EQ(testing::NamesOf(page.Upload().Attachments),
            (std::vector<std::string>{"photo.jpg", "photo.jpg", "photo.jpg", "README", "README"}));
  for (const char* name : {"photo.jpg", "photo12252000103015123.jpg",
                           "photo12252000103015123-2.jpg"}) {
    EXPECT_EQ(testing::ReadFile(page.target.File(name)), kPhoto) << name;
  }
}

TEST(AttachFile, APlantedLinkIsNeitherFollowedNorReplaced) {
  SavePage page;
  testing::TempFolder elsewhere;
  testing::WriteFile(elsewhere.File("victim"), "keep me");
  ASSERT_EQ(::symlink(elsewhere.File("victim").c_str(), page.target.File("photo.jpg").c_str()), 0);
  // This link points at nothing. A check that follows links would call x.txt free, and opening it
  // for writing could then create the absent file in the other folder.
  ASSERT_EQ(::symlink(elsewhere.File("absent").c_str(), page.target.File("x.txt").c_str()), 0);

  EXPECT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  EXPECT_EQ(page.ld.AttachFile("climb", page.target.Path()), 0) << "a dangling link counts too";
  EXPECT_EQ(testing::ReadFile(elsewhere.File("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("absent")));
  EXPECT_TRUE(std::filesystem::is_symlink(page.target.File("photo.jpg")));
  EXPECT_EQ(testing::ReadFile(page.target.File("photo12252000103015123.jpg")), kPhoto);
  EXPECT_EQ(testing::ReadFile(page.target.File("x12252000103015123.txt")), "x");
}

TEST(AttachFile, AMissingFolderCannotTakeTheFile) {
  SavePage page;
  EXPECT_EQ(page.ld.AttachFile("f", page.target.File("no/such")), 3);
  EXPECT_TRUE(testing::PathsOf(page.Upload().Attachments).empty());
}

// A file size limit binds root too: the write fails part way, and the partial file must not
// stay behind to be mailed on as if it were the upload.
TEST(AttachFile, AFailedWriteIsAnErrorAndLeavesNoPartialFile) {
  SavePage page;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. The copy keeps the hard limit, without which an ordinary user
  // could not raise the soft one again.
  rlimit small = old;
  // Eight bytes are fewer than the 25 of kPhoto, so the write can begin but not finish.
  small.rlim_cur = 8;
  // SIGXFSZ would by default end the test process; ignored, it lets the write fail with an error
  // instead. It must be ignored before a write can meet the limit.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit holds for the whole process and has to
  // be lifted before anything else writes to a file.
  const int32_t result = page.ld.AttachFile("f", page.target.Path());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 5);
  EXPECT_FALSE(std::filesystem::exists(page.target.File("photo.jpg")));
  EXPECT_TRUE(testing::PathsOf(page.Upload().Attachments).empty());
}

TEST(AttachFile, WritesTheUploadErrorLog) {
  SavePage page;
  ASSERT_EQ(page.ld.AttachFile("nothing", page.target.Path()), 4);
  // The opening line is written before the field is looked up, so even a save that finds no field
  // leaves it.
  EXPECT_EQ(page.Log(), "First step in the save file...\r\r\n");
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  const std::string folder = page.target.Path();
  const std::string first = folder + "/photo.jpg";
  const std::string second = folder + "/photo12252000103015123.jpg";
  // The log grows from call to call, so the line of the failed save comes first. Each successful
  // save then lists all attachments so far: one after the first, two after the second.
  EXPECT_EQ(page.Log(),
            "First step in the save file...\r\r\n"
            "First step in the save file...\r\r\n"
            "File name\t:\tphoto.jpg\r\r\n"
            "file attached is " + first + "Before writing body to file\r\r\n"
            "Attachments Num 1: " + first + "\r\r\n"
            "File name         : photo.jpg\r\r\n"
            "File path         : " + first + "\r\r\n"
            "First step in the save file...\r\r\n"
            "File name\t:\tphoto.jpg\r\r\n"
            "File with this photo.jpg in this path " + folder + " already exists\r\r\n"
            "File saved as " + second + "\r\r\n"
            "file attached is " + second + "Before writing body to file\r\r\n"
            "Attachments Num 1: " + first + "\r\r\n"
            "File name         : photo.jpg\r\r\n"
            "File path         : " + first + "\r\r\n"
            "Attachments Num 2: " + second + "\r\r\n"
            "File name         : photo.jpg\r\r\n"
            "File path         : " + second + "\r\r\n");
}

// A symbolic link planted where the upload log goes is neither written through nor replaced:
// the save still succeeds, and the link's target keeps its bytes.
TEST(AttachFile, ALinkPlantedAtTheUploadLogIsNotWrittenThrough) {
  SavePage page;
  const std::string target = page.target.File("precious");
  testing::WriteFile(target, "precious");
  const std::string link = page.OwnFolder() + "/LDErrors.log";
  // create_symlink throws if the name exists, so the link has to be made before the first save
  // starts the log.
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  EXPECT_EQ(testing::ReadFile(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// In this mode the first argument is a file name, not a field, so the page needs no posted form.
// The joined path is queued without a look at the disk.
TEST(AttachFile, ForwardingQueuesThePathUnlooked) {
  testing::UploadPage page;
  page.ld.put_ForwardAttachment(1);
  EXPECT_EQ(page.ld.AttachFile("report.pdf", "/files"), 0);
  EXPECT_EQ(page.ld.AttachFile("", "/files"), 4);
  // A name, not a path: nothing outside the folder can be mailed.
  for (const std::string& name : {std::string("../../../../etc/passwd"), std::string("sub/x.pdf"),
                                  std::string("/etc/passwd"), std::string("."), std::string(".."),
                                  std::string("x.pdf\0.txt", 10)}) {
    // The last name is built with its length, 10, to keep the zero byte inside it. Used as a C
    // string it would end early and pass for x.pdf.
    EXPECT_EQ(page.ld.AttachFile(name, "/files"), 4) << name;
  }
  // A single entry shows that none of the refused names was queued.
  EXPECT_EQ(testing::PathsOf(testing::EngineOf(page.ld).Upload.Attachments), std::vector<std::string>{"/files/report.pdf"});
  EXPECT_EQ(testing::ExtensionsOf(testing::EngineOf(page.ld).Upload.Attachments), std::vector<std::string>{"pdf"});
  EXPECT_EQ(page.Log(), "") << "forwarding writes no log";
}

// The list starts as photo.jpg, photo.jpg, other.txt, with only photo.jpg on disk. Results are 0
// for deleted, 2 for no such file, 3 for an empty argument and 4 for a name that is not a plain
// file name.
TEST(DeleteAttachedFile, DeletesAndTakesEveryEntryOfThePathOff) {
  SavePage page;
  ASSERT_EQ(page.ld.AttachFile("f", page.target.Path()), 0);
  page.ld.put_ForwardAttachment(1);
  ASSERT_EQ(page.ld.AttachFile("photo.jpg", page.target.Path()), 0);  // queued twice
  ASSERT_EQ(page.ld.AttachFile("other.txt", page.target.Path()), 0);

  EXPECT_EQ(page.ld.DeleteAttachedFile("", page.target.Path()), 3);
  // Unlike in AttachFile, an empty folder does not stand for the temporary one here.
  EXPECT_EQ(page.ld.DeleteAttachedFile("photo.jpg", ""), 3);
  EXPECT_EQ(page.ld.DeleteAttachedFile("other.txt", page.target.Path()), 2);
  EXPECT_EQ(page.ld.DeleteAttachedFile("photo.jpg", page.target.File("no")), 2);
  // A name, not a path: nothing outside the folder can be deleted.
  testing::TempFolder outside;
  testing::WriteFile(outside.File("victim.db"), "keep");
  const std::string climb = "../" + std::filesystem::path(outside.Path()).filename().string() +
                            "/victim.db";
  for (const std::string& name : {climb, outside.File("victim.db"), std::string("."),
                                  std::string(".."), std::string("photo.jpg\0x", 11)}) {
    // photo.jpg still exists at this point, so a name cut at its zero byte would delete it and
    // return 0 instead of 4.
    EXPECT_EQ(page.ld.DeleteAttachedFile(name, page.target.Path()), 4) << name;
  }
  EXPECT_EQ(testing::ReadFile(outside.File("victim.db")), "keep");
  EXPECT_EQ(page.Upload().Attachments.size(), 3u) << "failed deletions change no list";

  // The path was queued without the extra slash, yet both its entries must be found and removed.
  EXPECT_EQ(page.ld.DeleteAttachedFile("photo.jpg", page.target.Path() + "/"), 0);
  EXPECT_FALSE(std::filesystem::exists(page.target.File("photo.jpg")));
  EXPECT_EQ(testing::PathsOf(page.Upload().Attachments), std::vector<std::string>{page.target.File("other.txt")});
  EXPECT_EQ(testing::NamesOf(page.Upload().Attachments), std::vector<std::string>{"other.txt"});
  EXPECT_EQ(testing::ExtensionsOf(page.Upload().Attachments), std::vector<std::string>{"txt"});
}

// Root passes over file modes, but not over an immutable folder.
TEST(DeleteAttachedFile, AnImmutableFolderRefusesAccess) {
  testing::TempFolder folder;
  const std::string locked = folder.File("locked");
  std::filesystem::create_directory(locked);
  testing::WriteFile(locked + "/a.txt", "a");
  const std::string chattr = "chattr +i '" + locked + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "chattr +i is not supported here";
  testing::UploadPage page;
  // The check waits until the folder is unlocked again, since an immutable folder could not be
  // cleaned up with the rest.
  const int32_t result = page.ld.DeleteAttachedFile("a.txt", locked);
  [[maybe_unused]] const int unlocked = std::system(("chattr -i '" + locked + "'").c_str());
  // Result 1 is a deletion the system refused, as opposed to 2 for a file that is not there.
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace letterdove
