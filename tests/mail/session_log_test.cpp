// The session log's entry texts and the stored form of both levels.
#include "mail/session_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mail/fixed_clock.h"
#include "support/temp_folder.h"

namespace letterdove::mail {
namespace {

using testing::ReadFile;
using testing::TempFolder;

TEST(FormatLogEntry, KeepsTheHistoricTexts) {
  const platform::CalendarTime utc = testing::FixedClock().Utc();
  struct Case {
    int number;
    const char* want;
  };
  const Case cases[] = {
      {1, "ZentrovaleMail Log Started ...Date :3 7 2026 Time:4:5:9\r\n"},
      {4, "ZentrovaleMail: 04:05:09  Socket Creation Starts...\n"},
      {7, "ZentrovaleMail: 04:05:09  Established the connection on port 2525.\r\n"},
      {8, "ZentrovaleMail: 04:05:09  Established the connection on Port 2525.\r\n"},
      {9, "ZentrovaleMail: 04:05:09 Connection failed.\n"},
      {20, "ZentrovaleMail: 04:05:09  RCPT TO command failed\n"},
      {24, "ZentrovaleMail: 04:05:09 Sockect closed after DATA command failed. \r\n"},
      {30, "ZentrovaleMail Log Ends ...Date :3 7 2026 Time:4:5:9\r\n"},
      {12, ""},
      {31, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogEntry(static_cast<LogEntry>(c.number), utc, 2525), c.want) << "entry " << c.number;
  }
  EXPECT_EQ(FormatServerResponseEntry("250 a\r\n250 b\r\n"), "\tServerResponse:250 a\r\n250 b\r\n.");
}

TEST(SessionLog, StoresEachLevelInItsForm) {
  struct Case {
    const char* name;
    int16_t level;
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"summary keeps the first line", 1, "first\r\nsecond\r\n", "\r\nfirst\r\n"},
      {"summary drops a text without CR LF", 1, "only LF\n", ""},
      {"summary drops an empty first line", 1, "\r\nrest\r\n", ""},
      {"summary drops an empty text", 1, "", ""},
      {"full, text ending in CR LF", 2, "entry\r\n", "\r\nentry\r\r\n"},
      {"full, text ending in LF", 2, "entry\n", "\r\nentry\r\n"},
      {"full, a server response", 2, FormatServerResponseEntry("250-a\r\n250 b\r\n"),
       "\r\n\tServerResponse:250-a\r\r\n250 b\r\r\n."},
      {"summary, a server response", 1, FormatServerResponseEntry("250-a\r\n250 b\r\n"),
       "\r\n\tServerResponse:250-a\r\n"},
      {"summary, a response without CR LF", 1, FormatServerResponseEntry(""), ""},
      {"off", 0, "entry\r\n", ""},
      {"an unknown level", 3, "entry\r\n", ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.File("ZentrovaleMail.Log");
    SessionLog(path, c.level).Write(c.text);
    EXPECT_EQ(ReadFile(path), c.stored) << c.name;
  }
}

TEST(SessionLog, AppendsAndIsEmptiedOnlyWhenLogging) {
  TempFolder folder;
  const std::string path = folder.File("ZentrovaleMail.Log");
  testing::WriteFile(path, "earlier");
  SessionLog(path, 0).Empty();  // GenerateLog 0: left alone
  EXPECT_EQ(ReadFile(path), "earlier");
  const SessionLog log(path, 2);
  log.Empty();
  log.Write("a\n");
  log.Write("b\n");
  EXPECT_EQ(ReadFile(path), "\r\na\r\n\r\nb\r\n");
}

// A log that cannot be written changes nothing: no folder is made for it, and a symbolic link
// planted in its place is neither written through nor emptied.
TEST(SessionLog, AnUnwritableLogIsPassedOver) {
  TempFolder folder;
  const SessionLog unplaced(folder.File("missing-folder/ZentrovaleMail.Log"), 2);
  unplaced.Write("a\n");
  unplaced.Empty();
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing-folder")));
  SessionLog("", 2).Write("a\n");

  const std::string target = folder.File("target");
  testing::WriteFile(target, "precious");
  const std::string link = folder.File("ZentrovaleMail.Log");
  std::filesystem::create_symlink(target, link);
  for (const int16_t level : {1, 2}) {
    const SessionLog planted(link, level);
    planted.Write("entry\r\n");
    planted.Empty();
    EXPECT_EQ(ReadFile(target), "precious") << "GenerateLog " << level;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

}  // namespace
}  // namespace letterdove::mail
