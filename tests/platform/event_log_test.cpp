// Event records: every text becomes valid JSON on one line, and a line is appended whole.
#include "platform/event_log.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace letterdove::platform {
namespace {

TEST(EventRecord, EveryTextIsValidJsonOnOneLine) {
  struct Row {
    const char* name;
    // A std::string, not a char pointer, so that a row can carry a NUL with its explicit length of
    // 3.
    std::string text;
    std::string want;
  } rows[] = {
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line breaks and controls", "a\r\nb\x01\x7f", "\"a\\u000d\\u000ab\\u0001\\u007f\""},
      {"a NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"valid UTF-8 passes", "caf\xc3\xa9 \xf0\x9f\x93\xa7", "\"caf\xc3\xa9 \xf0\x9f\x93\xa7\""},
      {"a stray byte", "a\xff" "b", "\"a\\u00ffb\""},
      {"an overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"a surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"a cut sequence", "\xe2\x82", "\"\\u00e2\\u0082\""},
  };
  for (const Row& row : rows) {
    EventRecord record;
    record.Text("k", row.text);
    EXPECT_EQ(record.Line(), "{\"k\":" + row.want + "}") << row.name;
  }
  EventRecord record;
  // The fourth value, 0, has no place in the expected text; 1, 2, 3, 4 become 01:02:03.004.
  record.Time("time", CalendarTime{2027, 1, 3, 0, 1, 2, 3, 4});
  record.Number("n", -7);
  record.TextList("domains", {"a.test", "b\"test"});
  EXPECT_EQ(record.Line(),
            "{\"time\":\"2027-01-03T01:02:03.004Z\",\"n\":-7,\"domains\":[\"a.test\",\"b\\\"test\"]}");
}

TEST(EventRecord, IsAppendedAsOneLineToTheComponentsOwnFile) {
  testing::TempFolder folder;
  const std::string path = folder.File("events.jsonl");
  EventRecord first;
  first.Number("n", 1);
  EventRecord second;
  second.Text("t", "two\nlines");
  WriteEventRecord(path, first);
  WriteEventRecord(path, second);
  // An empty path must leave the two lines already written unchanged.
  WriteEventRecord("", first);
  EXPECT_EQ(testing::ReadFile(path), "{\"n\":1}\n{\"t\":\"two\\u000alines\"}\n");
  // A link planted at the name is not written through.
  testing::WriteFile(folder.File("target"), "");
  // Asserted, because without the link the target would stay empty and prove nothing.
  ASSERT_EQ(::symlink(folder.File("target").c_str(), folder.File("link").c_str()), 0);
  WriteEventRecord(folder.File("link"), first);
  EXPECT_EQ(testing::ReadFile(folder.File("target")), "");
}

}  // namespace
}  // namespace letterdove::platform
