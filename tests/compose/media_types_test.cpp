// Media types by extension: the component's table, the system's database, the fallback.
#include "compose/media_types.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace letterdove::compose {
namespace {

// Extensions are given without their dot. The results must be the same with or without a system
// database, which is why this test needs no skip: an empty or unknown extension ends at
// application/octet-stream.
TEST(MediaTypeFor, TableRowsFirstInAnyLetterCase) {
  struct Case {
    const char* extension;
    const char* want;
  } cases[] = {
      {"doc", "application/octet-stream"}, {"GIF", "image/gif"},
      {"txt", "text/plain"},               {"Jpeg", "image/jpeg"},
      {"XLS", "application/octet-stream"}, {"avi", "video/x-msvideo"},
      {"bmp", "image/bmp"},                {"EXE", "application/x-msdownload"},
      {"", "application/octet-stream"},    {"no-such-extension", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaTypeFor(c.extension), c.want) << c.extension;
}

TEST(MediaTypeFor, AsksTheSystemDatabaseForTheRest) {
  // GTEST_SKIP leaves the test at once. The types expected below come from the installed file, so
  // without it they would fail for a reason that has nothing to do with the code.
  if (!std::filesystem::exists(kSystemMediaTypes)) {
    GTEST_SKIP() << kSystemMediaTypes << " is missing (Debian package media-types)";
  }
  EXPECT_EQ(MediaTypeFor("pdf"), "application/pdf");
  EXPECT_EQ(MediaTypeFor("JPG"), "image/jpeg");
  EXPECT_EQ(MediaTypeFor("csv"), "text/csv");
}

TEST(LookUpMediaType, ReadsTheDatabaseFormat) {
  // Each line guards one rule. The words of a comment are no entries, so "comment" and "png" find
  // nothing; the first of two lines for "dup" wins; a type without a slash or with a quote in it
  // is passed over; a type without extensions is allowed.
  const char* text =
      "# comment line pdf\n"
      "application/pdf\t\t\tpdf\n"
      "image/jpeg  jpeg jpg JPE # trailing comment png\n"
      "application/x-first  dup\n"
      "application/x-second dup\n"
      "not-a-type bad\n"
      "bad/type\"quote quoted\n"
      "text/plain\n";
  struct Case {
    const char* extension;
    // Empty means that no usable line lists the extension.
    const char* want;
  } cases[] = {
      {"pdf", "application/pdf"}, {"JPG", "image/jpeg"}, {"jpe", "image/jpeg"},
      {"png", ""},                {"dup", "application/x-first"}, {"bad", ""},
      {"quoted", ""},             {"comment", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUpMediaType(text, c.extension), c.want) << c.extension;
}

}  // namespace
}  // namespace letterdove::compose
