// The shared state file under its lock: one holder at a time, a bounded wait for the lock, and
// files another user (or a second name) put in its place never used.
#include "platform/locked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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

// A replacement is a new file renamed over the old one: a process that waited for the lock
// on the old file gets the new one's, and reads the whole new content.
TEST(LockedFile, AWaiterOfTheReplacedFileHoldsTheNewOne) {
  testing::TempFolder folder;
  const SystemClock clock;
  const std::string path = folder.File("state");
  testing::WriteFile(path + ".new", "a half-written leftover");
  std::optional<LockedFile> first = LockedFile::Open(path, clock, clock.Now());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Replace("old"));
  std::optional<std::string> waited_read;
  std::thread waiter([&] {
    std::optional<LockedFile> second =
        LockedFile::Open(path, clock, clock.Now() + milliseconds(5000));
    if (second) waited_read = second->Read(100);
  });
  std::this_thread::sleep_for(milliseconds(50));  // the waiter is waiting for the old file
  ASSERT_TRUE(first->Replace("new content"));
  EXPECT_EQ(first->Read(100), "new content");
  first.reset();
  waiter.join();
  EXPECT_EQ(waited_read, "new content");
  struct stat st{};
  EXPECT_NE(::stat((path + ".new").c_str(), &st), 0) << "no leftover";
}

// Holders that replace the file one after another while others wait: no holder is refused a
// file that was replaced under it, and no update is lost.
TEST(LockedFile, RacingHoldersLoseNoUpdate) {
  testing::TempFolder folder;
  const SystemClock clock;
  const std::string path = folder.File("counter");
  constexpr int kThreads = 8;
  constexpr int kUpdates = 150;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kUpdates; ++i) {
        std::optional<LockedFile> file =
            LockedFile::Open(path, clock, clock.Now() + milliseconds(10000));
        const std::optional<std::string> text = file ? file->Read(100) : std::nullopt;
        if (!text || !file->Replace(std::to_string(std::atoi(text->c_str()) + 1))) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(testing::ReadFile(path), std::to_string(kThreads * kUpdates));
}

}  // namespace
}  // namespace letterdove::platform
