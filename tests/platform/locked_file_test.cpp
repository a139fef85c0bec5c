// The shared state file under its lock: one holder at a time, a bounded wait for the lock, and
// files another user (or a second name) put in its place never used.
#include "platform/locked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace letterdove::platform {
namespace {

using std::chrono::milliseconds;

TEST(LockedFile, OneHolderAtATimeAndTheWaitEndsAtItsDeadline) {
  testing::TempFolder folder;
  const SystemClock clock;
  const std::string path = folder.File("state");
  std::optional<LockedFile> first = LockedFile::Open(path, clock, clock.Now());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Replace("one"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(LockedFile::Open(path, clock, clock.Now() + milliseconds(100)));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, milliseconds(100));
  EXPECT_LT(waited, milliseconds(1000));

  first.reset();  // releases the lock
  std::optional<LockedFile> second = LockedFile::Open(path, clock, clock.Now());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Read(100), "one");
  EXPECT_EQ(second->Read(2), std::nullopt);  // larger than asked for
  ASSERT_TRUE(second->Replace("a"));
  EXPECT_EQ(second->Read(100), "a");
}

TEST(LockedFile, AFileThatIsNotTheComponentsOwnIsNotUsed) {
  testing::TempFolder folder;
  const SystemClock clock;
  testing::WriteFile(folder.File("target"), "kept");
  ASSERT_EQ(::symlink(folder.File("target").c_str(), folder.File("link").c_str()), 0);
  EXPECT_FALSE(LockedFile::Open(folder.File("link"), clock, clock.Now()));
  ASSERT_EQ(::link(folder.File("target").c_str(), folder.File("second-name").c_str()), 0);
  EXPECT_FALSE(LockedFile::Open(folder.File("second-name"), clock, clock.Now()));
  ASSERT_EQ(::mkdir(folder.File("folder").c_str(), 0700), 0);
  EXPECT_FALSE(LockedFile::Open(folder.File("folder"), clock, clock.Now()));
  EXPECT_FALSE(LockedFile::Open(std::string("state\0x", 7), clock, clock.Now()));
  EXPECT_EQ(testing::ReadFile(folder.File("target")), "kept");
  if (::geteuid() == 0) {
    // Root could read and write it; the component still leaves another user's file alone.
    testing::WriteFile(folder.File("planted"), "theirs");
    ASSERT_EQ(::chown(folder.File("planted").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LockedFile::Open(folder.File("planted"), clock, clock.Now()));
  }
}

}  // namespace
}  // namespace letterdove::platform
