// MaxFileBytes and MaxFiles: a file beyond them is dropped, the rest of the form is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "upload/upload_page.h"

namespace letterdove {
namespace {

using testing::FieldPart;
using testing::FilePart;
using testing::FormDataType;
using testing::MultipartBody;

// A form of a field, a 10-byte file, a 1000-byte file, a field left without a file, a 5-byte
// file under a second name and a last field.
const std::string kBody = MultipartBody(
    "XyZ", {FieldPart("before", "1"), FilePart("docs", "small.txt", std::string(10, 's')),
            FilePart("docs", "large.bin", std::string(1000, 'L')), FilePart("none", "", ""),
            FilePart("other", "five.txt", "55555"), FieldPart("after", "2")});

// Each row gives the two limits, the expected status and the expected sizes, with -1 for a dropped
// file. The field left without a file takes no place: a limit of 3 keeps all three real files. In
// the last row both docs files exceed 9 bytes, yet the 5-byte one goes too, so a file dropped for
// its size still uses up the count of 1.
TEST(FileLimits, DropTheFilesBeyondThemAndKeepTheRest) {
  struct Case {
    const char* title;
    int32_t max_file_bytes;
    int32_t max_files;
    int16_t status;
    std::vector<int32_t> sizes;  // docs 0, docs 1, other
  } cases[] = {
      {"no limits", 0, 0, 0, {10, 1000, 5}},
      {"exactly the largest file", 1000, 3, 0, {10, 1000, 5}},
      {"one byte below the largest", 999, 0, 6, {10, -1, 5}},
      {"two files at most", 0, 2, 6, {10, 1000, -1}},
      {"both", 9, 1, 6, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    testing::UploadPage page;
    // The limits have to be set before Post, because the form is taken in during that call.
    page.ld.put_MaxFileBytes(c.max_file_bytes);
    page.ld.put_MaxFiles(c.max_files);
    ASSERT_EQ(page.Post(FormDataType("XyZ"), kBody), status::kOk) << c.title;
    EXPECT_EQ(page.ld.get_UploadStatus(), c.status) << c.title;
    const std::vector<int32_t> sizes = {page.ld.GetFileSizeAt("docs", 0),
                                        page.ld.GetFileSizeAt("docs", 1),
                                        page.ld.GetFileSize("other")};
    EXPECT_EQ(sizes, c.sizes) << c.title;
    EXPECT_EQ(page.ld.GetValue("before"), "1") << c.title;
    EXPECT_EQ(page.ld.GetValue("after"), "2") << c.title;
    EXPECT_EQ(page.ld.GetFileCount("docs"), 2) << c.title << ": a dropped file's entry stays";
    EXPECT_EQ(page.ld.GetFileNameAt("docs", 1), "large.bin") << c.title;
    // The first two entries of sizes line up with the docs indexes; attaching a dropped file
    // answers 4, a kept one 0.
    for (int32_t index = 0; index < 2; ++index) {
      const int32_t want = c.sizes[index] < 0 ? 4 : 0;
      EXPECT_EQ(page.ld.AttachFileAt("docs", index, page.target.Path()), want) << c.title;
    }
    EXPECT_EQ(page.ld.AttachFile("other", page.target.Path()), c.sizes[2] < 0 ? 4 : 0) << c.title;
    // Only kept files may reach the target folder: with two files at most, sizes 10, 1000 and -1
    // mean two directory entries.
    size_t saved = 0;
    for ([[maybe_unused]] const auto& item :
         std::filesystem::directory_iterator(page.target.Path())) {
      ++saved;
    }
    EXPECT_EQ(saved, static_cast<size_t>(std::count_if(c.sizes.begin(), c.sizes.end(),
                                                       [](int32_t s) { return s >= 0; })))
        << c.title;
    const bool logged = page.Log().find("Upload status 6: ") != std::string::npos;
    EXPECT_EQ(logged, c.status == 6) << c.title;
  }
}

// The request claims 50 bytes more than it delivers, while large.bin, at 1000 bytes, is also over
// the limit of 100. Status 5 is reported rather than 6, but the file is dropped all the same.
TEST(FileLimits, HoldWhenTheBodyIsCutShort) {
  testing::UploadPage page;
  page.ld.put_MaxFileBytes(100);
  testing::ScriptedContext context(
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", FormDataType("XyZ")}}, kBody);
  context.RequestObject().ReportTotalBytes(static_cast<int64_t>(kBody.size()) + 50);
  ASSERT_EQ(page.ld.OnStartPage(&context), status::kOk);
  EXPECT_EQ(page.ld.get_UploadStatus(), 5) << "the body ended early: that is said first";
  EXPECT_EQ(page.ld.GetFileSizeAt("docs", 1), -1);
  EXPECT_EQ(page.ld.AttachFileAt("docs", 1, page.target.Path()), 4);
}

// The empty file takes the only place, so the second file, well within 10 bytes, is dropped for
// the count alone. The two stay distinguishable: an empty file has size 0 and attaching it answers
// 2, while a dropped one answers 4.
TEST(FileLimits, AnEmptyFileWithinThemIsStillAnEmptyFile) {
  testing::UploadPage page;
  page.ld.put_MaxFileBytes(10);
  page.ld.put_MaxFiles(1);
  ASSERT_EQ(page.Post(FormDataType("XyZ"),
                      MultipartBody("XyZ", {FilePart("a", "empty.txt", ""),
                                            FilePart("b", "second.txt", "x")})),
            status::kOk);
  EXPECT_EQ(page.ld.get_UploadStatus(), 6);
  EXPECT_EQ(page.ld.GetFileSize("a"), 0);
  EXPECT_EQ(page.ld.AttachFile("a", page.target.Path()), 2);
  EXPECT_EQ(page.ld.AttachFile("b", page.target.Path()), 4) << "the second file is one too many";
}

// Both limits start at 0, which means no limit. Valid values are set before the negative ones so
// that an ignored -1, which leaves 4096 and 3 in place, can be told from one that resets the limit
// to 0.
TEST(FileLimits, TakeOnlyCountsOfZeroAndAbove) {
  CLetterdove ld;
  EXPECT_EQ(ld.get_MaxFileBytes(), 0);
  EXPECT_EQ(ld.get_MaxFiles(), 0);
  ld.put_MaxFileBytes(4096);
  ld.put_MaxFiles(3);
  ld.put_MaxFileBytes(-1);
  ld.put_MaxFiles(-1);
  EXPECT_EQ(ld.get_MaxFileBytes(), 4096);
  EXPECT_EQ(ld.get_MaxFiles(), 3);
}

}  // namespace
}  // namespace letterdove
