// Files that are not what they seem: a named pipe, a path holding a NUL byte, logs planted by
// someone else.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <utility>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace letterdove::platform {
namespace {

// A named pipe without a writer must not hold the caller: the attachment check of a mail and the
// composer both open queued files for reading.
TEST(Files, ANamedPipeIsOpenedWithoutWaitingForAWriter) {
  testing::TempFolder folder;
  const std::string pipe = folder.File("queued.pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return TestOpenForReading(pipe); });
  if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    const int writer = ::open(pipe.c_str(), O_WRONLY);  // lets the blocked open return
    opened.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "opening a named pipe waited for a writer";
  }
  EXPECT_EQ(opened.get(), OpenTest::kOk);
}

TEST(Files, APathHoldingANulNamesNoFile) {
  testing::TempFolder folder;
  const std::string real = folder.File("real.txt");
  testing::WriteFile(real, "kept");
  const std::string cut = real + std::string("\0.pdf", 5);

  EXPECT_EQ(TestOpenForReading(cut), OpenTest::kMissing);
  EXPECT_FALSE(File::OpenForReading(cut).IsOpen());
  EXPECT_EQ(File::CreateExclusive(folder.File("new") + std::string("\0x", 2)).error,
            CreateError::kOther);
  EXPECT_FALSE(PathExists(cut));
  EXPECT_EQ(DeleteFile(cut), DeleteResult::kNotFound);
  EXPECT_EQ(testing::ReadFile(real), "kept") << "the file before the NUL must be left alone";
}

// The logs lie in a folder other users may write to: whatever someone planted under a log's
// name is passed over, never written, read through, truncated or waited on.
TEST(Files, LogsAreWrittenOnlyToTheUsersOwnRegularFile) {
  testing::TempFolder folder;
  const std::string victim = folder.File("victim");
  testing::WriteFile(victim, "secret");
  const std::string other_user = folder.File("other-user.log");
  testing::WriteFile(other_user, "theirs");
  ASSERT_EQ(::chown(other_user.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(other_user.c_str(), 0666), 0);
  const std::string hard_link = folder.File("hard-link.log");
  ASSERT_EQ(::link(victim.c_str(), hard_link.c_str()), 0);
  const std::string soft_link = folder.File("soft-link.log");
  ASSERT_EQ(::symlink(victim.c_str(), soft_link.c_str()), 0);
  const std::string fifo = folder.File("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string fifo_read = folder.File("fifo-with-reader.log");
  ASSERT_EQ(::mkfifo(fifo_read.c_str(), 0666), 0);
  const int reader = ::open(fifo_read.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::mkdir(folder.File("dir.log").c_str(), 0700);

  for (const std::string& path :
       {other_user, hard_link, soft_link, fifo, fifo_read, folder.File("dir.log")}) {
    auto written = std::async(std::launch::async, [&] {
      return std::pair(AppendLogText(path, "entry\n"), TruncateLogFile(path));
    });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready) << path;
    EXPECT_EQ(written.get(), std::pair(false, false)) << path;
  }
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the pipe's reader";
  ::close(reader);
  EXPECT_EQ(testing::ReadFile(victim), "secret");
  EXPECT_EQ(testing::ReadFile(other_user), "theirs");

  const std::string own = folder.File("own.log");
  EXPECT_TRUE(AppendLogText(own, "a\nb"));
  EXPECT_EQ(testing::ReadFile(own), "a\r\nb");
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(TruncateLogFile(own));
  EXPECT_EQ(testing::ReadFile(own), "");
}

}  // namespace
}  // namespace letterdove::platform
