// Secrets handed from one holder to another: a move gives the pages over, and neither side
// may be left pointing at pages the other will unmap.
#include "platform/secret_text.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace letterdove::platform {
namespace {

TEST(SecretText, MovesKeepEveryTextThroughAGrowingVector) {
  std::vector<SecretText> secrets;
  for (int i = 0; i < 40; ++i) secrets.emplace_back("secret " + std::to_string(i));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(secrets[i].View(), "secret " + std::to_string(i));
}

TEST(SecretText, AMovedFromTextIsEmptyAndStillUsable) {
  SecretText from("a password");
  SecretText to(std::move(from));
  EXPECT_EQ(to.View(), "a password");
  EXPECT_TRUE(from.Empty());  // NOLINT(bugprone-use-after-move): the state a move leaves
  from.Append("again");
  EXPECT_EQ(from.View(), "again");

  SecretText held(std::string(5000, 'x'));  // more than one page
  held = std::move(to);
  EXPECT_EQ(held.View(), "a password");
  EXPECT_TRUE(to.Empty());  // NOLINT(bugprone-use-after-move)
  SecretText& same = held;
  held = std::move(same);
  EXPECT_EQ(held.View(), "a password");
}

}  // namespace
}  // namespace letterdove::platform
