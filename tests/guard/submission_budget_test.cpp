#include "guard/submission_budget.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace letterdove::guard {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kStart = 1'800'000'000 * kSecond;

TEST(ParseRateLimit, ReadsEitherPartOrBoth) {
  struct Case {
    const char* text;
    bool valid;
    Window address, node;
  } cases[] = {
      {"3/300,30/60", true, {3, 300}, {30, 60}},
      {" 3 / 300 , 30/60 ", true, {3, 300}, {30, 60}},
      {"3/300", true, {3, 300}, {0, 0}},
      {",30/60", true, {0, 0}, {30, 60}},
      {"", true, {0, 0}, {0, 0}},
      {",", false, {}, {}},
      {"0/60", false, {}, {}},
      {"3/0", false, {}, {}},
      {"-1/60", false, {}, {}},
      {"3/300,30/60,1/1", false, {}, {}},
      {"3 per 300", false, {}, {}},
      {"3/300x", false, {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = ParseRateLimit(c.text);
    ASSERT_EQ(got.has_value(), c.valid) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->per_address.count, c.address.count) << c.text;
    EXPECT_EQ(got->per_address.seconds, c.address.seconds) << c.text;
    EXPECT_EQ(got->per_node.count, c.node.count) << c.text;
    EXPECT_EQ(got->per_node.seconds, c.node.seconds) << c.text;
  }
}

// The windows slide: a submission leaves the budget exactly its window's length after it was
// made, not at the end of a fixed bucket.
TEST(CountSubmission, WindowsSlideOnTheClock) {
  const RateLimit limit = *ParseRateLimit("3/300,4/60");
  BudgetState state;
  const auto count = [&](const char* client, int64_t at) {
    return CountSubmission(state, limit, client, at, true);
  };
  EXPECT_EQ(count("a", kStart), BudgetAnswer::kAllowed);
  EXPECT_EQ(count("a", kStart + 100 * kSecond), BudgetAnswer::kAllowed);
  EXPECT_EQ(count("a", kStart + 200 * kSecond), BudgetAnswer::kAllowed);
  EXPECT_EQ(count("a", kStart + 299 * kSecond), BudgetAnswer::kOverAddress);
  // The refused post counted too: at 301 s the first has left, but four remain within 300 s.
  EXPECT_EQ(count("a", kStart + 301 * kSecond), BudgetAnswer::kOverAddress);
  // Quiet for a whole window: the address is welcome again.
  EXPECT_EQ(count("a", kStart + 602 * kSecond), BudgetAnswer::kAllowed);

  // The node: four allowed posts in any 60 s; refusals by address do not use it up.
  state = BudgetState{};
  for (const char* client : {"b", "c", "d", "e"}) {
    EXPECT_EQ(count(client, kStart + 10 * kSecond), BudgetAnswer::kAllowed) << client;
  }
  EXPECT_EQ(count("f", kStart + 69 * kSecond), BudgetAnswer::kOverNode);
  EXPECT_EQ(count("f", kStart + 70 * kSecond + 1), BudgetAnswer::kAllowed);
}

TEST(CountSubmission, OnlyAllowedPostsCountForTheNode) {
  const RateLimit limit = *ParseRateLimit("1/60,2/60");
  BudgetState state;
  for (int i = 0; i < 10; ++i) (void)CountSubmission(state, limit, "hammer", kStart + i, true);
  EXPECT_EQ(CountSubmission(state, limit, "b", kStart + 20, false), BudgetAnswer::kAllowed)
      << "a trapped post is not counted for the node";
  EXPECT_EQ(CountSubmission(state, limit, "c", kStart + 30, true), BudgetAnswer::kAllowed);
  EXPECT_EQ(CountSubmission(state, limit, "d", kStart + 40, true), BudgetAnswer::kOverNode);
  EXPECT_EQ(CountSubmission(state, limit, "b", kStart + 50, true), BudgetAnswer::kOverAddress)
      << "the trapped post counted for its address";
}

TEST(BudgetState, SurvivesItsTextAndRejectsDamage) {
  const RateLimit limit = *ParseRateLimit("2/300,5/60");
  BudgetState state;
  (void)CountSubmission(state, limit, "192.0.2.1", kStart, true);
  (void)CountSubmission(state, limit, "2001:db8::/64", kStart + 5, true);
  const std::string text = WriteBudgetState(state);
  BudgetState read = ReadBudgetState(text);
  EXPECT_EQ(WriteBudgetState(read), text);
  EXPECT_EQ(CountSubmission(read, limit, "192.0.2.1", kStart + 9, true), BudgetAnswer::kAllowed);
  EXPECT_EQ(CountSubmission(read, limit, "192.0.2.1", kStart + 9, true),
            BudgetAnswer::kOverAddress);

  EXPECT_TRUE(ReadBudgetState("").clients.empty());
  EXPECT_TRUE(ReadBudgetState("letterdove-budget 9\nN 1\n").node.empty()) << "another version";
  const BudgetState cut = ReadBudgetState(text.substr(0, text.size() - 3));
  EXPECT_EQ(cut.clients.size(), 1u) << "a last line without its end is passed over";
}

// A clock that stands at a given time until moved.
class TestClock final : public platform::Clock {
 public:
  explicit TestClock(int64_t ms) : ms_(ms) {}
  platform::CalendarTime Utc() const override { return {}; }
  platform::CalendarTime Local() const override { return {}; }
  int64_t WallSeconds() const override { return ms_ / 1000; }
  int64_t WallMilliseconds() const override { return ms_; }
  void Move(int64_t ms) { ms_ += ms; }

 private:
  int64_t ms_;
};

TEST(CountInFile, KeepsTheStateBetweenCallsAndFailsWithoutAFolder) {
  testing::TempFolder folder;
  TestClock clock(kStart);
  const std::string path = folder.File(kBudgetFileName);
  const RateLimit limit = *ParseRateLimit("2/300");
  const auto count = [&](const char* client) {
    clock.Move(1);
    return CountInFile(path, limit, client, clock, true, 5);
  };
  EXPECT_EQ(count("a"), BudgetOutcome::kAllowed);
  EXPECT_EQ(count("a"), BudgetOutcome::kAllowed);
  EXPECT_EQ(count("a"), BudgetOutcome::kOverAddress);
  // A leftover of a holder killed while it wrote the next state changes nothing.
  testing::WriteFile(path + ".new", "letterdove-budget 1\nA a 1");
  EXPECT_EQ(count("b"), BudgetOutcome::kAllowed);
  EXPECT_EQ(count("a"), BudgetOutcome::kOverAddress);
  EXPECT_EQ(CountInFile(folder.File("missing/state"), limit, "a", clock, true, 1),
            BudgetOutcome::kUnavailable);
  // The windows move on the clock: five minutes after its last post the address is welcome.
  clock.Move(300 * kSecond);
  EXPECT_EQ(count("a"), BudgetOutcome::kAllowed);
}

// A process that read its time before another one was served still counts that one's post:
// times ahead of the reader's clock stay in the window.
TEST(CountSubmission, KeepsPostsStampedAheadOfItsClock) {
  const RateLimit limit = *ParseRateLimit(",2/60");
  BudgetState state;
  EXPECT_EQ(CountSubmission(state, limit, "a", kStart + 50, true), BudgetAnswer::kAllowed);
  EXPECT_EQ(CountSubmission(state, limit, "b", kStart + 40, true), BudgetAnswer::kAllowed);
  EXPECT_EQ(CountSubmission(state, limit, "c", kStart + 30, true), BudgetAnswer::kOverNode);
}

}  // namespace
}  // namespace letterdove::guard
