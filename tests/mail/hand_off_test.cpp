// The hand-off transports as a page uses them: Transport "sendmail" with a recording program in
// place of the mail program, Transport "file:DIR" and SaveMessage.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "letterdove/letterdove.h"
#include "support/temp_folder.h"

namespace letterdove {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// A mail program that records its arguments (one a line) and its standard input beside itself,
// then runs `tail` (shell commands of the test's own).
std::string MailProgram(const TempFolder& folder, const std::string& tail = "exit 0") {
  const std::string path = folder.File("sendmail");
  // The arguments are renamed into place, so `argv` is either whole or absent, and a test can take
  // its absence as a sign that no program ran. `cat` reads the input to its end before `tail`
  // runs, and `tail` decides the exit status.
  WriteFile(path, "#!/bin/sh\n"
                  "dir=$(dirname \"$0\")\n"
                  "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > \"$dir/argv.tmp\"\n"
                  "mv \"$dir/argv.tmp\" \"$dir/argv\"\n"
                  "cat > \"$dir/stdin\"\n" +
                      tail + "\n");
  ::chmod(path.c_str(), 0700);
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Text after the last newline is dropped; the recording script ends each argument with one, so
  // nothing is lost there.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The descriptor that reads the folder is counted too, so the number is good only for comparing
// two calls.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

// googletest builds a new fixture for each test, so folder and mailer start fresh; within a test
// the mailer keeps its properties from one Send to the next.
struct Sendmail : ::testing::Test {
  TempFolder folder;
  CLetterdove mailer;
  void Use(const std::string& program) {
    mailer.put_Transport("sendmail");
    mailer.put_SendmailPath(program);
  }
  int32_t Send(const std::string& to, const std::string& from = "me@example.test",
               const std::string& text = "Hello") {
    return mailer.SendMail("", to, "", from, "", "Subject", text, "", "");
  }
};

TEST_F(Sendmail, TheEnvelopeGoesAsWordsAndTheMessageUnstuffed) {
  Use(MailProgram(folder));
  // Characters the address grammar allows reach the program as they are; no shell runs them.
  const std::string ran = folder.File("ran");
  // `${IFS}` stands in for the blank an address may not hold: a shell given this word would run
  // `touch` and create `ran`, whose absence is checked below.
  const std::string dollar = "a$HOME|touch${IFS}" + ran + "@example.test";
  const std::string backtick = "b`touch${IFS}" + ran + "`@example.test";
  mailer.put_CC("o'brien|x@example.test");
  ASSERT_EQ(Send(dollar + ", " + backtick, "me@example.test", ".leading dot\r\nsecond line"), 0)
      << mailer.get_ServerResponse();
  // Options come first, then `--`, which ends them, so that no recipient can be taken for an
  // option; the To addresses come before CC.
  EXPECT_EQ(Lines(ReadFile(folder.File("argv"))),
            (std::vector<std::string>{"-oi", "-f", "me@example.test", "--", dollar, backtick,
                                      "o'brien|x@example.test"}));
  EXPECT_FALSE(std::filesystem::exists(ran));
  const std::string message = ReadFile(folder.File("stdin"));
  EXPECT_NE(message.find("Message-ID: " + mailer.get_MessageID() + "\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\n.leading dot\r\nsecond line"), std::string::npos) << message;
  // SMTP doubles a dot at a line start and ends the message with a lone dot. Here the end of input
  // marks the end, so neither may appear.
  EXPECT_EQ(message.find("..leading"), std::string::npos) << "stuffed: " << message;
  EXPECT_FALSE(message.ends_with("\r\n.\r\n"));
}

// Each row must be refused with 14 before a program is started. The rows share one folder, so a
// single look for `argv` at the end covers them.
TEST_F(Sendmail, AHostileAddressStartsNothing) {
  Use(MailProgram(folder));
  struct Row {
    const char* name;
    std::string from;
    std::string to;
  } rows[] = {
      {"an option as sender", "-X/tmp/x", "to@example.test"},
      {"a queue option as sender", "-oQ/tmp", "to@example.test"},
      {"an option as recipient", "me@example.test", "-oQ/tmp@example.test"},
      {"a leading dash in a list", "me@example.test", "to@example.test,-X/tmp/x@example.test"},
      {"a blank", "me@example.test", "a b@example.test"},
      {"a NUL", "me@example.test", std::string("a\0b@example.test", 17)},
      {"a CR LF", "me@example.test", "a\r\nRCPT@example.test"},
      {"a second at", "me@example.test", "a@b@c"},
      {"a comment", "me(comment)@example.test", "to@example.test"},
      {"a comment that looks like a command", "me@example.test", "a$(id)@x.test"},
      {"no domain", "me@example.test", "postmaster"},
      {"an empty local part", "@example.test", "to@example.test"},
      {"an empty domain", "me@", "to@example.test"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Send(row.to, row.from), 14) << row.name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("argv"))) << "a program was started";
}

TEST_F(Sendmail, TheExitStatusDecidesAndStandardErrorExplains) {
  struct Row {
    const char* tail;
    int32_t result;
    // Empty means standard error had nothing to say, and the response must then name the program's
    // path. Otherwise the last line that is not empty is expected: `first`, the queue-full line
    // and an empty line give the queue-full line.
    const char* response;
  } rows[] = {
      {"echo 'queued as 1234' >&2; exit 0", 0, "queued as 1234"},
      {"echo first >&2; printf 'sendmail: fatal: queue full\\n\\n' >&2; exit 75", 21,
       "sendmail: fatal: queue full"},
      {"exit 1", 21, ""},
      {"kill -9 $$", 21, ""},
  };
  for (const Row& row : rows) {
    TempFolder own;
    Use(MailProgram(own, row.tail));
    EXPECT_EQ(Send("to@example.test"), row.result) << row.tail;
    if (*row.response != '\0') {
      EXPECT_EQ(mailer.get_ServerResponse(), row.response) << row.tail;
    } else {
      EXPECT_NE(mailer.get_ServerResponse().find(own.File("sendmail")), std::string::npos)
          << row.tail << ": " << mailer.get_ServerResponse();
    }
  }
  mailer.put_SendmailPath(folder.File("no-such-program"));
  EXPECT_EQ(Send("to@example.test"), 21);
  EXPECT_NE(mailer.get_ServerResponse().find("could not be started"), std::string::npos);
}

// A program that hangs is killed with whatever it started, reaped, and leaves no descriptor.
TEST_F(Sendmail, AProgramThatRunsOverIsStoppedWithItsHelpers) {
  // The shell notes the helper's process id and waits for it, so both are still running when the
  // one-second limit is up.
  Use(MailProgram(folder, "sleep 60 & echo $! > \"$dir/helper\"; wait"));
  mailer.put_TimeOutSpan(1);
  const int descriptors = OpenDescriptors();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("to@example.test"), 21);
  // Far under the helper's 60 seconds, so this holds only if the program was stopped rather than
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(mailer.get_ServerResponse().find("TimeOutSpan"), std::string::npos)
      << mailer.get_ServerResponse();
  EXPECT_EQ(OpenDescriptors(), descriptors);
  errno = 0;
  // With WNOHANG, 0 would mean a child still running and a process id one just reaped here; -1
  // with ECHILD means there is none. errno is cleared first so that an older value cannot pass for
  // the answer.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child was left to reap";
  // Killed, the helper may linger as a zombie until whoever adopted it reaps it.
  const std::string helper = "/proc/" + Lines(ReadFile(folder.File("helper"))).at(0) + "/stat";
  const auto running = [&] {
    const std::string stat = std::filesystem::exists(helper) ? ReadFile(helper) : "";
    // The stat line reads `pid (name) state ...` and the name may itself hold a parenthesis, so
    // the state is looked for after the last one. `Z` is a zombie; a file already gone gives an
    // empty text, which counts as not running.
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 4, ") Z ") != 0;
  };
  // Waits about one second at most, 100 times 10 ms, for the kill to show.
  for (int i = 0; i < 100 && running(); ++i) ::usleep(10000);
  EXPECT_FALSE(running()) << "the program's helper outlived it";
}

// The program ends without reading: the large message meets a closed input, which is a
// failure, never a SIGPIPE for the caller.
TEST_F(Sendmail, AProgramThatStopsReadingIsAFailure) {
  // MailProgram would read its input to the end, so this script is written separately and leaves
  // the input alone.
  const std::string path = folder.File("quitter");
  WriteFile(path, "#!/bin/sh\necho 'refusing -V' >&2\nexit 0\n");
  ::chmod(path.c_str(), 0700);
  Use(path);
  // 8 MiB is far more than a pipe holds by default, so the writer cannot finish before the program
  // is gone; the exit status 0 must not turn that into success.
  EXPECT_EQ(Send("to@example.test", "me@example.test", std::string(8 << 20, 'x')), 21);
  EXPECT_EQ(mailer.get_ServerResponse(), "refusing -V");
}

TEST_F(Sendmail, DeliveryNotificationsGoAsOptionsOnlyWhenAskedFor) {
  Use(MailProgram(folder));
  mailer.put_DsnNotify("success, failure");
  mailer.put_DsnReturn("hdrs");
  ASSERT_EQ(Send("to@example.test"), 0);
  // The values arrive upper-cased and without the blank, `-V` carries the Message-ID, and all
  // stand before `--`. With both properties unset none of the three options is passed, as the
  // exact list in the first test shows.
  EXPECT_EQ(Lines(ReadFile(folder.File("argv"))),
            (std::vector<std::string>{"-oi", "-f", "me@example.test", "-N", "SUCCESS,FAILURE",
                                      "-R", "HDRS", "-V", mailer.get_MessageID(), "--",
                                      "to@example.test"}));
}

TEST(DeliveryProperties, OnlyKnownValuesAreTaken) {
  CLetterdove mailer;
  EXPECT_EQ(mailer.get_Transport(), "smtp");
  EXPECT_EQ(mailer.get_SendmailPath(), "/usr/sbin/sendmail");
  // Names are matched in their exact letter case, `file:` needs a folder, and a trailing blank is
  // not trimmed; a refused value leaves the old one.
  for (const char* ignored : {"SMTP", "ftp", "file:", "sendmail "}) {
    mailer.put_Transport(ignored);
    EXPECT_EQ(mailer.get_Transport(), "smtp") << ignored;
  }
  mailer.put_Transport("file:/srv/outbox");
  EXPECT_EQ(mailer.get_Transport(), "file:/srv/outbox");
  struct Row {
    const char* put;
    const char* notify;  // what DsnNotify holds afterwards, starting from ""
  } rows[] = {
      {"never", "NEVER"},
      {" success , delay ", "SUCCESS,DELAY"},
      {"FAILURE,SUCCESS,DELAY", "FAILURE,SUCCESS,DELAY"},
      {"SUCCESS,NEVER", ""},
      {"SUCCESS,SUCCESS", ""},
      {"SUCCESS,", ""},
      {"always", ""},
  };
  for (const Row& row : rows) {
    // A value with one bad entry is refused whole: NEVER beside another, a repeat or an empty
    // entry. A fresh mailer starts from an empty property, so an earlier row cannot show through.
    CLetterdove fresh;
    fresh.put_DsnNotify(row.put);
    EXPECT_EQ(fresh.get_DsnNotify(), row.notify) << row.put;
  }
  mailer.put_DsnReturn("full");
  EXPECT_EQ(mailer.get_DsnReturn(), "FULL");
  mailer.put_DsnReturn("body");
  // An unknown word keeps FULL, while the empty text below clears the property.
  EXPECT_EQ(mailer.get_DsnReturn(), "FULL");
  mailer.put_DsnReturn("");
  EXPECT_EQ(mailer.get_DsnReturn(), "");
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

TEST(FileTransport, WritesTheMessageWholeUnderItsMessageId) {
  TempFolder outbox;
  CLetterdove mailer;
  mailer.put_Transport("file:" + outbox.Path());
  ASSERT_EQ(mailer.SendMail("", "to@example.test", "", "me@example.test", "", "Filed",
                            ".dot\r\ntext", "", ""),
            0)
      << mailer.get_ServerResponse();
  const std::string id = mailer.get_MessageID();
  const std::string name = id.substr(1, id.size() - 2) + ".eml";
  EXPECT_EQ(Names(outbox.Path()), std::vector<std::string>{name}) << "a temporary file was left";
  EXPECT_EQ(mailer.get_ServerResponse(), outbox.File(name));
  struct stat st{};
  ASSERT_EQ(::stat(outbox.File(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string message = ReadFile(outbox.File(name));
  EXPECT_NE(message.find("Message-ID: " + id + "\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\n.dot\r\ntext"), std::string::npos) << message;
  // A missing folder is reported as a failure.
  mailer.put_Transport("file:" + outbox.File("missing"));
  EXPECT_EQ(mailer.SendMail("", "to@example.test", "", "me@example.test", "", "", "", "", ""),
            21);
}

TEST(SaveMessage, WritesANewFileAndNeverReplacesOne) {
  TempFolder folder;
  CLetterdove mailer;
  const std::string path = folder.File("next.eml");
  ASSERT_EQ(mailer.SaveMessage(path, "to@example.test", "", "me@example.test", "", "Saved",
                               "Text", "", ""),
            0);
  EXPECT_NE(ReadFile(path).find("Message-ID: " + mailer.get_MessageID()), std::string::npos);
  // Neither an existing file nor a link planted at the name is written through.
  WriteFile(folder.File("target"), "kept");
  ASSERT_EQ(::symlink(folder.File("target").c_str(), folder.File("link.eml").c_str()), 0);
  for (const std::string& taken : {path, folder.File("link.eml")}) {
    const std::string before = ReadFile(taken);
    EXPECT_EQ(mailer.SaveMessage(taken, "to@example.test", "", "me@example.test", "", "Again",
                                 "Text", "", ""),
              21)
        << taken;
    EXPECT_EQ(ReadFile(taken), before);
  }
  EXPECT_EQ(ReadFile(folder.File("target")), "kept");
  // The three are `next.eml`, `target` and `link.eml`.
  EXPECT_EQ(Names(folder.Path()).size(), 3u) << "a temporary file was left";
  // Having no recipient gives 1 although the name is taken as well, so that check is reported
  // ahead of the file's 21.
  EXPECT_EQ(mailer.SaveMessage(path, "", "", "me@example.test", "", "", "", "", ""), 1);
}

}  // namespace
}  // namespace letterdove
