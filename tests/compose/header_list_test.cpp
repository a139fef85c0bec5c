// AddHeader and DelHeader: names cut at their first colon, compared byte for byte.
#include "compose/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace letterdove::compose {
namespace {

TEST(HeaderList, AddAndDeleteGiveTheirCodes) {
  std::vector<std::string> list;
  struct Step {
    const char* name;
    bool add;  // AddHeader, else DelHeader
    const char* header;
    const char* value;
    int32_t want;
    std::vector<std::string> after;
  } steps[] = {
      {"delete from an empty list", false, "X-Campaign", "", 11, {}},
      {"empty name", true, "", "v", 13, {}},
      {"first header", true, "X-Campaign", "Spring", 0, {"X-Campaign: Spring"}},
      {"same name again", true, "X-Campaign", "Autumn", 9, {"X-Campaign: Spring"}},
      {"other letter case", true, "x-campaign", "", 0, {"X-Campaign: Spring", "x-campaign: "}},
      {"name with a colon", true, "X-A:B", "v", 0,
       {"X-Campaign: Spring", "x-campaign: ", "X-A:B: v"}},
      {"stored names end at the colon", true, "X-A:B", "w", 0,
       {"X-Campaign: Spring", "x-campaign: ", "X-A:B: v", "X-A:B: w"}},
      {"name absent from the list", false, "X-Other", "", 11,
       {"X-Campaign: Spring", "x-campaign: ", "X-A:B: v", "X-A:B: w"}},
      {"delete keeps the others in order", false, "X-Campaign", "", 0,
       {"x-campaign: ", "X-A:B: v", "X-A:B: w"}},
      {"delete by the cut name", false, "X-A", "", 0, {"x-campaign: ", "X-A:B: w"}},
      {"delete is case-sensitive", false, "X-CAMPAIGN", "", 11, {"x-campaign: ", "X-A:B: w"}},
  };
  for (const Step& s : steps) {
    const int32_t got =
        Code(s.add ? AddHeader(list, s.header, s.value) : DelHeader(list, s.header));
    EXPECT_EQ(got, s.want) << s.name;
    EXPECT_EQ(list, s.after) << s.name;
  }
}

}  // namespace
}  // namespace letterdove::compose
