// Files that are not what they seem: a named pipe and a path holding a NUL byte.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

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

}  // namespace
}  // namespace letterdove::platform
