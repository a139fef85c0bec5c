// AddHeader and DelHeader: names cut at their first colon, compared byte for byte.
#include "compose/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace letterdove::compose {
namespace {

// Runs AddHeader and DelHeader on plain lists of "Name: value" strings and checks both the code
// they answer and the list they leave behind. The table's steps share one list, so their order
// matters: a step starts from what the step before it left. The loops over names take a fresh list
// for each name instead, so one name's outcome cannot affect the next.
TEST(HeaderList, AddAndDeleteGiveTheirCodes) {
  std::vector<std::string> list;
  struct Step {
    const char* name;
    bool add;  // AddHeader, else DelHeader
    const char* header;
    const char* value;
    int32_t want;
    // The whole list after the step, so a refused step repeats the list unchanged: adding
    // X-Campaign with Autumn answers 9 and Spring stays.
    std::vector<std::string> after;
  } steps[] = {
      {"delete from an empty list", false, "X-Campaign", "", 11, {}},
      {"empty name", true, "", "v", 13, {}},
      {"first header", true, "X-Campaign", "Spring", 0, {"X-Campaign: Spring"}},
      {"same name again", true, "X-Campaign", "Autumn", 9, {"X-Campaign: Spring"}},
      {"other letter case", true, "x-campaign", "", 0, {"X-Campaign: Spring", "x-campaign: "}},
      {"value with anything", true, "X-B", "v\r\nBcc: x", 0,
       {"X-Campaign: Spring", "x-campaign: ", "X-B: v\r\nBcc: x"}},
      {"name absent from the list", false, "X-Other", "", 11,
       {"X-Campaign: Spring", "x-campaign: ", "X-B: v\r\nBcc: x"}},
      {"delete keeps the others in order", false, "X-Campaign", "", 0,
       {"x-campaign: ", "X-B: v\r\nBcc: x"}},
      {"delete is case-sensitive", false, "X-b", "", 11, {"x-campaign: ", "X-B: v\r\nBcc: x"}},
  };
  for (const Step& s : steps) {
    const int32_t got =
        Code(s.add ? AddHeader(list, s.header, s.value) : DelHeader(list, s.header));
    EXPECT_EQ(got, s.want) << s.name;
    EXPECT_EQ(list, s.after) << s.name;
  }
}

TEST(HeaderList, NamesThatAreNoFieldNameOrTheComponentsOwnAnswer14) {
  // Held as std::string because one name contains a NUL: the explicit length 4 keeps "X-", the NUL
  // and "A", where a C string would end after "X-".
  const std::string refused[] = {
      " X-Folded", "X-A:B", "X A", "X\tA", "X-\xc3\xa9", std::string("X-\0A", 4), "X-\x7f",
      std::string(77, 'n'), "From", "to", "CC", "bcc", "SUBJECT", "Date", "message-id",
      "Mime-Version", "content-type", "Content-Transfer-Encoding"};
  for (const std::string& name : refused) {
    std::vector<std::string> list;
    EXPECT_EQ(Code(AddHeader(list, name, "v")), 14) << ::testing::PrintToString(name);
    EXPECT_TRUE(list.empty());
  }
  // 76 bytes is the longest name accepted; the 77 above are refused.
  for (const std::string& name : {std::string(76, 'n'), std::string("Reply-To"),
                                  std::string("X-Mailer-Note"), std::string("!#$%&'*+-.^_`|~")}) {
    std::vector<std::string> list;
    EXPECT_EQ(Code(AddHeader(list, name, "v")), 0) << name;
  }
}

// A name the header block writes itself after the custom headers would go out twice: 9, as
// for a name already in the list; Reply-To only when ReplyAddress is set.
TEST(HeaderList, NamesTheHeaderBlockWritesAnswer9) {
  for (const char* name : {"X-Priority", "x-mailer", "X-SENSITIVITY", "X-ZNVLMail-Priority",
                           "Expiry-Date", "Disposition-Notification-To"}) {
    std::vector<std::string> list;
    EXPECT_EQ(Code(AddHeader(list, name, "v")), 9) << name;
    EXPECT_TRUE(list.empty());
  }
  std::vector<std::string> list;
  EXPECT_EQ(Code(AddHeader(list, "reply-to", "a@example.test", true)), 9);
  // Same list as the call before: had that refused call stored the field, this one would answer 9
  // for a name already there.
  EXPECT_EQ(Code(AddHeader(list, "reply-to", "a@example.test", false)), 0);
  EXPECT_TRUE(HoldsHeader(list, "Reply-To"));
}

}  // namespace
}  // namespace letterdove::compose
