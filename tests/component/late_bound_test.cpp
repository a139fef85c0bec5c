// Late-bound calls: lookup in any letter case, and every failure of a call changing nothing.
#include "component/late_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/mail_engine.h"
#include "support/engine_access.h"

namespace letterdove::component {
namespace {

// Every property's value, so that a test can tell whether a call changed anything.
std::string Snapshot(CLetterdove& object) {
  std::string all;
  for (const Member& m : kMembers) {
    if (m.kind != MemberKind::kGet) continue;
    const Value v = m.handler(object, nullptr);
    all += std::string(m.name) + "=" + (v.type == ValueType::kText ? v.text
                                                                   : std::to_string(v.integer)) +
           ";";
  }
  return all + "RecipientList=" + std::to_string(testing::EngineOf(object).RecipientList.size());
}

// A member is found by name and kind together. BCC has one identifier, 7, for both its get and its
// put, and the kind chooses between the two rows.
TEST(LateBound, FindsMembersInAnyLetterCase) {
  struct Case {
    const char* asked;
    MemberKind kind;
    int32_t want_dispid;
  } cases[] = {
      {"SendMail", MemberKind::kMethod, 1},     {"sendmail", MemberKind::kMethod, 1},
      {"SENDMAIL", MemberKind::kMethod, 1},     {"bcc", MemberKind::kGet, 7},
      {"BCC", MemberKind::kPut, 7},             {"onstartpage", MemberKind::kMethod, 0x60020000},
      {"clearATTACHMENTS", MemberKind::kPut, 25},
  };
  for (const Case& c : cases) {
    const Member* found = FindMember(c.asked, c.kind);
    ASSERT_NE(found, nullptr) << c.asked;
    EXPECT_EQ(found->dispid, c.want_dispid) << c.asked;
  }
  // Only letter case is forgiven: a name cut short or followed by a blank finds nothing.
  EXPECT_EQ(FindMember("SendMai", MemberKind::kMethod), nullptr);
  EXPECT_EQ(FindMember("SendMail ", MemberKind::kMethod), nullptr);
}

TEST(LateBound, AnswersTheMembersOutcome) {
  CLetterdove object;
  CallResult put = InvokeByName(object, "priority", MemberKind::kPut, {Value::Short(5)});
  EXPECT_EQ(put.error, CallError::kOk);
  // A put that succeeds has no value to answer, so its result is empty.
  EXPECT_EQ(put.value.type, ValueType::kEmpty);
  CallResult got = InvokeByName(object, "PRIORITY", MemberKind::kGet, {});
  EXPECT_EQ(got.value.type, ValueType::kShort);
  EXPECT_EQ(got.value.integer, 5);
  // SendMail's own failure is its value, not a failed call.
  CallResult sent = InvokeByName(object, "SendMail", MemberKind::kMethod,
                                 std::vector<Value>(9, Value::Text("")));
  EXPECT_EQ(sent.error, CallError::kOk) << sent.message;
  EXPECT_EQ(sent.value.type, ValueType::kLong);
  // Nine empty texts are valid arguments, so the member runs and reports its failure as the number
  // 1, while the call itself stays kOk.
  EXPECT_EQ(sent.value.integer, 1);
}

TEST(LateBound, FailedCallsChangeNothing) {
  // Messages repeat the name as the caller spelled it ("cc", "serverresponse") and count arguments
  // from 1. The range rows sit just past the limits: -32769 and 65536 for Port. For Priority,
  // 32768 + 5 is 32773, which would wrap to -32763 if it were cut to 16 bits. The last row has
  // eight good arguments before the bad one, so all of them must be checked before the member
  // runs.
  struct Case {
    const char* name;
    const char* member;
    MemberKind kind;
    std::vector<Value> args;
    CallError want;
    const char* want_message;
  } cases[] = {
      {"unknown name", "Nope", MemberKind::kGet, {}, CallError::kUnknownName,
       "unknown member: Nope"},
      {"method read as a property", "SendMail", MemberKind::kGet, {}, CallError::kUnknownName,
       "SendMail is a method, not a property"},
      {"property called", "cc", MemberKind::kMethod, {}, CallError::kUnknownName,
       "cc is a property, not a method"},
      {"too few arguments", "SendMail", MemberKind::kMethod,
       std::vector<Value>(8, Value::Text("h")), CallError::kArgumentCount,
       "SendMail takes 9 arguments, got 8"},
      {"too many arguments", "CC", MemberKind::kPut, {Value::Text("a"), Value::Text("b")},
       CallError::kArgumentCount, "CC takes 1 argument, got 2"},
      {"integer for a text", "CC", MemberKind::kPut, {Value::Long(1)}, CallError::kArgumentType,
       "argument 1 (newVal) of CC must be a text"},
      {"text for an integer", "Priority", MemberKind::kPut, {Value::Text("5")},
       CallError::kArgumentType, "argument 1 (newVal) of Priority must be an integer"},
      {"empty for an integer", "Port", MemberKind::kPut, {Value()}, CallError::kArgumentType,
       "argument 1 (newVal) of Port must be an integer"},
      {"text for the context", "OnStartPage", MemberKind::kMethod, {Value::Text("x")},
       CallError::kArgumentType, "argument 1 (piUnk) of OnStartPage must be a page context"},
      {"16-bit value too large", "Priority", MemberKind::kPut, {Value::Long(32768 + 5)},
       CallError::kOutOfRange, "argument 1 (newVal) of Priority must fit in 16 bits, got 32773"},
      {"16-bit value too small", "Port", MemberKind::kPut, {Value::Long(-32769)},
       CallError::kOutOfRange,
       "argument 1 (newVal) of Port must fit in 16 bits (a port is 0 to 65535), got -32769"},
      {"port above 65535", "Port", MemberKind::kPut, {Value::Long(65536)}, CallError::kOutOfRange,
       "argument 1 (newVal) of Port must fit in 16 bits (a port is 0 to 65535), got 65536"},
      {"put on ServerResponse", "serverresponse", MemberKind::kPut, {Value::Text("x")},
       CallError::kReadOnly, "property serverresponse is read-only"},
      {"put on ShowAttachments", "ShowAttachments", MemberKind::kPut, {Value::Text("x")},
       CallError::kReadOnly, "property ShowAttachments is read-only"},
      {"a bad argument after good ones", "SendMail", MemberKind::kMethod,
       {Value::Text("h"), Value::Text("t"), Value::Text(""), Value::Text("f"), Value::Text(""),
        Value::Text(""), Value::Text(""), Value::Text(""), Value::Long(0)},
       CallError::kArgumentType, "argument 9 (CopyRight) of SendMail must be a text"},
  };
  for (Case& c : cases) {
    // Each row gets a new object, so a change made by one row cannot hide in the snapshot of the
    // next.
    CLetterdove object;
    const std::string before = Snapshot(object);
    CallResult got = InvokeByName(object, c.member, c.kind, c.args);
    EXPECT_EQ(got.error, c.want) << c.name << ": " << got.message;
    EXPECT_EQ(got.message, c.want_message) << c.name;
    EXPECT_EQ(got.value.type, ValueType::kEmpty) << c.name;
    // Equal snapshots before and after show that the refusal came before any property was written.
    EXPECT_EQ(Snapshot(object), before) << c.name;
  }
}

TEST(LateBound, ByDispatchIdentifier) {
  CLetterdove object;
  // An identifier is looked up together with the kind, as names are. 19 is known but refuses a
  // put, while 22 has no get and 23 no method, so both of those count as unknown.
  EXPECT_EQ(Invoke(object, 19, MemberKind::kPut, {Value::Text("x")}).error,
            CallError::kReadOnly);
  EXPECT_EQ(Invoke(object, 22, MemberKind::kGet, {}).error, CallError::kUnknownName);
  EXPECT_EQ(Invoke(object, 23, MemberKind::kMethod, {}).error, CallError::kUnknownName);
  CallResult got = Invoke(object, 17, MemberKind::kGet, {});
  // A new object already has this text, so the read needs no put before it.
  EXPECT_EQ(got.value.text, "us-ascii");
}

// Every method called with arguments of the right types answers its outcome as a value.
TEST(LateBound, EveryMethodAnswersItsOutcome) {
  for (const Member& m : kMembers) {
    if (m.kind != MemberKind::kMethod) continue;
    // A new object for each method keeps one method's effects from reaching the next.
    CLetterdove object;
    std::vector<Value> args;
    // InCount leaves out the returned parameter: SendMail has ten parameters but gets nine
    // arguments here.
    for (size_t i = 0; i < m.InCount(); ++i) {
      // An empty value is accepted for a text or an interface but refused for an integer, which
      // therefore gets a zero.
      args.push_back(m.params[i].type == ParamType::kText || m.params[i].type == ParamType::kInterface
                         ? Value()
                         : Value::Long(0));
    }
    CallResult got = Invoke(object, m.dispid, m.kind, args);
    // Arguments this bare make some members fail, SendMail among them, yet that failure must
    // arrive as the answered value and not as a call error.
    EXPECT_EQ(got.error, CallError::kOk) << m.name << ": " << got.message;
  }
}

}  // namespace
}  // namespace letterdove::component
