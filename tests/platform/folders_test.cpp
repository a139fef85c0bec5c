// The component's own folder: private to the process's user, or not used at all.
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace letterdove::platform {
namespace {

// The same path goes through twice: the first call creates the folder, the second has to accept
// what the first left. The mask 07777 covers the setuid, setgid and sticky bits too, so exactly
// 0700 is required.
TEST(Folders, APrivateFolderIsMadeOrTakenOnlyWhenItIsTheUsersOwn) {
  testing::TempFolder base;
  const std::string fresh = base.File("fresh");
  EXPECT_EQ(UsablePrivateFolder(fresh), fresh);
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(UsablePrivateFolder(fresh), fresh) << "found again as it was left";

  const std::string open_to_all = base.File("open");
  ASSERT_EQ(::mkdir(open_to_all.c_str(), 0700), 0);
  // The mode is set in a second step because mkdir's own mode is cut down by the umask: 0777 under
  // 022 would give 0755.
  ASSERT_EQ(::chmod(open_to_all.c_str(), 0777), 0);
  const std::string someone_elses = base.File("theirs");
  ASSERT_EQ(::mkdir(someone_elses.c_str(), 0700), 0);
  ASSERT_EQ(::chown(someone_elses.c_str(), 65534, 65534), 0);
  // The target was accepted above, so a refusal here can only come from the link itself.
  const std::string link = base.File("link");
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  const std::string file = base.File("file");
  testing::WriteFile(file, "x");
  for (const std::string& planted : {open_to_all, someone_elses, link, file}) {
    EXPECT_EQ(UsablePrivateFolder(planted), "") << planted;
  }
  EXPECT_EQ(UsablePrivateFolder(base.File("no/such/parent")), "");
}

}  // namespace
}  // namespace letterdove::platform
