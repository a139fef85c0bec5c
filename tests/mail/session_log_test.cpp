// The session log's entry texts and the stored form of both levels.
#include "mail/session_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "mail/fixed_clock.h"
#include "support/temp_folder.h"

namespace letterdove::mail {
namespace {

using testing::ReadFile;
using testing::TempFolder;

// The texts are compared byte for byte, including their spelling, the one or two blanks after the
// time, and the mix of "\n" and "\r\n" ends. The start and end entries write the time unpadded as
// 4:5:9, the others as 04:05:09. For the negative port, 65536 - 24537 gives 40999.
TEST(FormatLogEntry, KeepsTheHistoricTexts) {
  const platform::CalendarTime utc = testing::FixedClock().Utc();
  struct Case {
    int number;
    const char* want;
  };
  // Entry 12 has no text in this table; a server's reply is formatted by FormatServerResponseEntry
  // instead. Entry 55 is called without a detail here, so nothing stands after its colon.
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
      {31, "ZentrovaleMail: 04:05:09 Sending EHLO command.\r\n"},
      {53, "ZentrovaleMail: 04:05:09  Sending RSET command.\r\n"},
      {55, "ZentrovaleMail: 04:05:09  LastError: \r\n"},
      {1000, ""},  // past the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogEntry(static_cast<LogEntry>(c.number), utc, 2525), c.want)
        << "entry " << c.number;
  }
  // Port holds 16 bits; a port above 32767 is stored negative and written as the TCP port.
  EXPECT_EQ(FormatLogEntry(static_cast<LogEntry>(8), utc, int16_t{-24537}),
            "ZentrovaleMail: 04:05:09  Established the connection on Port 40999.\r\n");
  // The line after an inner CR LF is indented by one blank, and the closing "." comes after the
  // reply's own last line end.
  EXPECT_EQ(FormatServerResponseEntry("250 a\r\n250 b\r\n"), "\tServerResponse:250 a\r\n 250 b\r\n.");
  // A detail is one line: a server's text cannot add entries of its own.
  EXPECT_EQ(FormatLogEntry(LogEntry::kAuthFailed, utc, 0, "bad\r\n\r\nZentrovaleMail: forged"),
            "ZentrovaleMail: 04:05:09  Authentication failed: badZentrovaleMail: forged.\r\n");
  EXPECT_EQ(FormatLogEntry(LogEntry::kSendingAuth, utc, 0, "AUTH PLAIN <hidden>"),
            "ZentrovaleMail: 04:05:09  Sending AUTH PLAIN <hidden>.\r\n");
  EXPECT_EQ(FormatLogEntry(LogEntry::kOAuthToken, utc, 0, "token from the cache, valid for 9 s"),
            "ZentrovaleMail: 04:05:09  OAuth2 token: token from the cache, valid for 9 s.\r\n");
}

// A hostile server's reply can neither forge entries nor store terminal escape sequences.
TEST(FormatServerResponseEntry, EscapesControlBytesAndIndentsFollowingLines) {
  // Control bytes become \xNN, except the CR LF pairs that end lines. Bytes above 0x7F pass
  // unchanged, as the two bytes of a UTF-8 letter show. The row with the NUL gives its length, 15,
  // because the string would otherwise end at that byte.
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  } cases[] = {
      {"plain", "250 ok\r\n", "\tServerResponse:250 ok\r\n."},
      {"forged entries on their own lines",
       "250-ok\r\nZentrovaleMail: 04:05:09  Mail sent successfully.\r\n250 ZentrovaleMail Log Ends\r\n",
       "\tServerResponse:250-ok\r\n ZentrovaleMail: 04:05:09  Mail sent successfully.\r\n"
       " 250 ZentrovaleMail Log Ends\r\n."},
      {"bare LF and CR", "250 a\nZentrovaleMail: x\rb\r\n",
       "\tServerResponse:250 a\\x0AZentrovaleMail: x\\x0Db\r\n."},
      {"escape sequences, NUL, TAB and DEL", std::string("250 \x1b[2J\0\t\x7f\xc3\xa9\r\n", 15),
       "\tServerResponse:250 \\x1B[2J\\x00\\x09\\x7F\xc3\xa9\r\n."},
      {"no line end at all", "250", "\tServerResponse:250."},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatServerResponseEntry(c.reply), c.want) << c.name;
}

TEST(SessionLog, StoresEachLevelInItsForm) {
  struct Case {
    const char* name;
    int16_t level;
    std::string text;
    std::string stored;
  };
  // Level 2 puts CR LF before the text and a CR before each LF, so "entry\r\n" is stored as
  // "\r\nentry\r\r\n". Level 1 stores what precedes the first CR LF, between two line ends of its
  // own, and drops a text where that is empty or has no CR LF.
  const Case cases[] = {
      {"summary keeps the first line", 1, "first\r\nsecond\r\n", "\r\nfirst\r\n"},
      {"summary drops a text without CR LF", 1, "only LF\n", ""},
      {"summary drops an empty first line", 1, "\r\nrest\r\n", ""},
      {"summary drops an empty text", 1, "", ""},
      {"full, text ending in CR LF", 2, "entry\r\n", "\r\nentry\r\r\n"},
      {"full, text ending in LF", 2, "entry\n", "\r\nentry\r\n"},
      {"full, a server response", 2, FormatServerResponseEntry("250-a\r\n250 b\r\n"),
       "\r\n\tServerResponse:250-a\r\r\n 250 b\r\r\n."},
      {"summary, a server response", 1, FormatServerResponseEntry("250-a\r\n250 b\r\n"),
       "\r\n\tServerResponse:250-a\r\n"},
      {"summary, a response without CR LF", 1, FormatServerResponseEntry(""), ""},
      {"off", 0, "entry\r\n", ""},
      {"an unknown level", 3, "entry\r\n", ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.File("ZentrovaleMail.Log");
    // The file exists beforehand so that two outcomes can be told apart: a logging session with
    // nothing to store leaves it empty, while level 0 or an unknown level leaves "absent" in it.
    testing::WriteFile(path, "absent");
    SessionLog log(path, c.level);
    log.Begin();
    log.Write(c.text);
    log.Finish();
    EXPECT_EQ(ReadFile(path), c.level == 1 || c.level == 2 ? c.stored : "absent") << c.name;
  }
}

TEST(SessionLog, KeepsTheLastWholeSessionOnlyWhenLogging) {
  TempFolder folder;
  const std::string path = folder.File("ZentrovaleMail.Log");
  testing::WriteFile(path, "earlier");
  SessionLog off(path, 0);  // GenerateLog 0: left alone
  off.Begin();
  off.Write("a\n");
  off.Finish();
  EXPECT_EQ(ReadFile(path), "earlier");
  // A second log on the same path: entries are gathered until Finish, which replaces the earlier
  // contents as a whole.
  SessionLog log(path, 2);
  log.Begin();
  log.Write("a\n");
  log.Write("b\n");
  EXPECT_EQ(ReadFile(path), "earlier") << "nothing is stored before the session ends";
  log.Finish();
  EXPECT_EQ(ReadFile(path), "\r\na\r\n\r\nb\r\n");
  // The same object is begun again; had Begin kept the entries of the finished session, "a" and
  // "b" would appear before "c".
  log.Begin();
  log.Write("c\n");
  log.Finish();
  EXPECT_EQ(ReadFile(path), "\r\nc\r\n") << "the next session replaces it";
  // Counts the entries of the folder; the log itself is the one expected.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";
}

// Sessions of many instances at once: the log holds one whole session, never fragments.
TEST(SessionLog, SessionsAtTheSameTimeNeverInterleave) {
  TempFolder folder;
  const std::string path = folder.File("ZentrovaleMail.Log");
  constexpr int kThreads = 16;
  constexpr int kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is captured by value because the loop goes on changing it. The path is captured
    // by reference, which holds since the threads are joined before it goes out of scope.
    threads.emplace_back([&path, t] {
      for (int round = 0; round < 5; ++round) {
        SessionLog log(path, 2);
        log.Begin();
        for (int e = 0; e < kEntries; ++e) log.Write("session " + std::to_string(t) + " entry\n");
        log.Finish();
      }
    });
  }
  // The file is read once the last writer has finished, so it holds whichever session was stored
  // last.
  for (std::thread& thread : threads) thread.join();
  const std::string stored = ReadFile(path);
  // The stored text begins with CR LF, so the first line runs from offset 2 to the next CR, for
  // example "session 7 entry". It tells which thread's session was stored.
  const std::string first_line = stored.substr(2, stored.find('\r', 2) - 2);
  std::string whole;
  // Builds the one whole session that thread would have stored, 200 equal entries; a missing entry
  // or one from another thread makes the comparison fail.
  for (int e = 0; e < kEntries; ++e) whole += "\r\n" + first_line + "\r\n";
  EXPECT_EQ(stored, whole) << "fragments of several sessions";
}

// A log that cannot be written changes nothing: no folder is made for it, and a symbolic link
// planted in its place is neither written through nor emptied.
TEST(SessionLog, AnUnwritableLogIsPassedOver) {
  TempFolder folder;
  SessionLog unplaced(folder.File("missing-folder/ZentrovaleMail.Log"), 2);
  unplaced.Begin();
  unplaced.Write("a\n");
  unplaced.Finish();
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing-folder")));
  // An empty path is passed over as well, here with Write and Finish called without a Begin.
  SessionLog unnamed("", 2);
  unnamed.Write("a\n");
  unnamed.Finish();

  const std::string target = folder.File("target");
  testing::WriteFile(target, "precious");
  const std::string link = folder.File("ZentrovaleMail.Log");
  std::filesystem::create_symlink(target, link);
  // Both logging levels are tried, since either would otherwise store this entry.
  for (const int16_t level : {1, 2}) {
    SessionLog planted(link, level);
    planted.Begin();
    planted.Write("entry\r\n");
    planted.Finish();
    EXPECT_EQ(ReadFile(target), "precious") << "GenerateLog " << level;
    // The link must also still be a link: replacing it with a regular file would leave the target
    // intact but is not allowed either.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

}  // namespace
}  // namespace letterdove::mail
