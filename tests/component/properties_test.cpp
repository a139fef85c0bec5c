// The property rules, driven by name as a script drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/late_bound.h"
#include "component/mail_engine.h"
#include "support/engine_access.h"

namespace letterdove::component {
namespace {

// Reads one property by name and fails the test if the call reports an error. It uses EXPECT
// rather than ASSERT because ASSERT's bare return does not compile in a function that returns a
// value, so after a failed get the caller goes on with whatever value came back.
Value Get(CLetterdove& object, const char* name) {
  CallResult got = InvokeByName(object, name, MemberKind::kGet, {});
  EXPECT_EQ(got.error, CallError::kOk) << name << ": " << got.message;
  return got.value;
}

TEST(Properties, ANewInstanceHasTheDefaults) {
  CLetterdove object;
  for (const char* name : {"CC", "bCC", "ReplyAddress", "ExpiryDateTime", "ServerResponse",
                           "ShowAttachments"}) {
    EXPECT_EQ(Get(object, name).text, "") << name;
  }
  EXPECT_EQ(Get(object, "Sensitivity").text, "Normal");
  EXPECT_EQ(Get(object, "CharSet").text, "us-ascii");
  struct Want {
    const char* name;
    int32_t value;
  } integers[] = {{"Priority", 3},           {"Port", 25},
                  {"TimeOutSpan", 180},      {"GenerateLog", 0},
                  {"RequestReadReceipt", 0}, {"ForwardAttachment", 0},
                  {"ClearAttachments", 0}};
  for (const Want& w : integers) EXPECT_EQ(Get(object, w.name).integer, w.value) << w.name;
  // The word is read from the engine itself, and must agree with the default priority of 3.
  EXPECT_EQ(testing::EngineOf(object).PriorityText, "Normal");
}

TEST(Properties, IntegerPutRules) {
  struct Case {
    const char* name;
    const char* property;
    std::vector<int32_t> puts;  // put in this order on a new instance
    int32_t want;
  } cases[] = {
      {"Priority in range", "Priority", {5}, 5},
      {"Priority 0 ignored", "Priority", {5, 0}, 5},
      {"Priority 6 ignored", "Priority", {5, 6}, 5},
      {"Priority -1 ignored", "Priority", {5, -1}, 5},
      {"TimeOutSpan 0 gives 180", "TimeOutSpan", {7, 0}, 180},
      {"TimeOutSpan -30 gives 180", "TimeOutSpan", {-30}, 180},
      {"TimeOutSpan 1", "TimeOutSpan", {1}, 1},
      {"TimeOutSpan 32767", "TimeOutSpan", {32767}, 32767},
      {"Port -1 stored", "Port", {-1}, -1},
      {"Port 0 stored", "Port", {0}, 0},
      {"GenerateLog cannot be turned off", "GenerateLog", {2, 0}, 2},
      {"GenerateLog 3 ignored", "GenerateLog", {3}, 0},
      {"GenerateLog 2 then 1", "GenerateLog", {2, 1}, 1},
      {"RequestReadReceipt unchecked", "RequestReadReceipt", {-7}, -7},
      {"ForwardAttachment unchecked", "ForwardAttachment", {70000}, 70000},
      {"ClearAttachments unchecked", "ClearAttachments", {-1}, -1},
  };
  for (const Case& c : cases) {
    // Each case gets its own object, since values such as a GenerateLog of 2 would otherwise carry
    // over into the next case.
    CLetterdove object;
    for (int32_t v : c.puts) {
      CallResult put = InvokeByName(object, c.property, MemberKind::kPut, {Value::Long(v)});
      // An ignored or replaced value still reports kOk, so a script only learns of it by reading
      // the property back, as the check below does.
      ASSERT_EQ(put.error, CallError::kOk) << c.name << ": " << put.message;
    }
    EXPECT_EQ(Get(object, c.property).integer, c.want) << c.name;
  }
}

TEST(Properties, PriorityWordFollowsThePriority) {
  const char* words[] = {"Highest", "High", "Normal", "Low", "Lowest"};
  CLetterdove object;
  for (int16_t p = 1; p <= 5; ++p) {
    object.put_Priority(p);
    EXPECT_EQ(testing::EngineOf(object).PriorityText, words[p - 1]) << "priority " << p;
  }
  // The loop leaves the priority at 5. An out-of-range put must leave both the number and the word
  // untouched, or the two would disagree.
  object.put_Priority(0);
  EXPECT_EQ(object.get_Priority(), 5);
  EXPECT_EQ(testing::EngineOf(object).PriorityText, "Lowest");
}

TEST(Properties, TextsAreStoredUncheckedAndEmptyValuesEmptyThem) {
  CLetterdove object;
  // The explicit length keeps the bytes behind the NUL: a, NUL, b, 0xFF, CR and LF make 6. Without
  // it the string would end after the "a".
  const std::string odd("a\0b\xff\r\n", 6);
  for (const char* name : {"CC", "bCC", "ReplyAddress", "ExpiryDateTime", "Sensitivity"}) {
    ASSERT_EQ(InvokeByName(object, name, MemberKind::kPut, {Value::Text(odd)}).error,
              CallError::kOk);
    EXPECT_EQ(Get(object, name).text, odd) << name;
    // A Value without content counts as an empty text here: it clears the property and is no
    // error.
    ASSERT_EQ(InvokeByName(object, name, MemberKind::kPut, {Value()}).error, CallError::kOk);
    EXPECT_EQ(Get(object, name).text, "") << name << " after a null text";
  }
}

// A text that ends up as a C string refuses a NUL: the put is ignored and the property keeps
// its value ("x\0y" would reach the wire as charset="x", a CA file name as the file before it).
TEST(Properties, TextsThatBecomeCStringsRefuseANul) {
  CLetterdove object;
  const std::string with_nul("us-ascii\0evil", 13);
  const std::pair<const char*, const char*> kept[] = {
      {"CharSet", "utf-8"}, {"TlsCAFile", "/etc/ssl/ca.pem"}, {"HeloName", "mx.example.test"},
      {"UserName", "ann@example.test"}, {"AuthMethod", "LOGIN"}};
  for (const auto& [name, value] : kept) {
    // A value other than the default goes in first. For CharSet this matters: cutting the bad text
    // at its NUL would give "us-ascii", which is also the default, and only the kept "utf-8"
    // proves that the put was ignored.
    ASSERT_EQ(InvokeByName(object, name, MemberKind::kPut, {Value::Text(value)}).error,
              CallError::kOk);
    ASSERT_EQ(InvokeByName(object, name, MemberKind::kPut, {Value::Text(with_nul)}).error,
              CallError::kOk);
    EXPECT_EQ(Get(object, name).text, value) << name;
  }
}

}  // namespace
}  // namespace letterdove::component
