// Late-bound calls: a member is found by name without regard to letter case, then invoked by
// dispatch identifier and kind with an array of values. Every failure of the call itself is an
// error code with a message, and a failed call changes nothing; the member's own outcome
// (its result code or answer) is the call's value. No exception leaves these functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/late_bound_value.h"
#include "component/member_table.h"
#include "letterdove/letterdove.h"

namespace letterdove::component {

enum class CallError {
  kOk = 0,
  kUnknownName,     // no member of that name and kind
  kArgumentCount,   // not as many values as the member has in-parameters
  kArgumentType,    // a value of a type the parameter cannot take
  kOutOfRange,      // an integer that does not fit a 16-bit parameter
  kReadOnly,        // a put on a property that has only a get
  kFailed,          // anything else that went wrong inside the call
};

struct CallResult {
  CallError error = CallError::kOk;
  Value value;          // the member's answer when error is kOk
  std::string message;  // why the call failed; empty when error is kOk
};

// The row of the member `name` (any letter case) of `kind`, or null. When null and `message` is
// given, it receives why, and `error` (when given) kUnknownName or, for a put on a property
// that has only a get, kReadOnly.
const Member* FindMember(std::string_view name, MemberKind kind, CallError* error = nullptr,
                         std::string* message = nullptr);

// The row with `dispid` and `kind`, or null.
const Member* FindMember(int32_t dispid, MemberKind kind);

// Invokes member `dispid` of `kind` on `object` with one value per in-parameter. A text
// parameter takes a text or an empty value (an empty text); an integer parameter takes a 16- or
// 32-bit integer, a 16-bit one only within -32768..32767; the interface parameter takes a page
// context or an empty value (none).
CallResult Invoke(CLetterdove& object, int32_t dispid, MemberKind kind, std::vector<Value> args);

// FindMember by name, then Invoke.
CallResult InvokeByName(CLetterdove& object, std::string_view name, MemberKind kind,
                        std::vector<Value> args);

}  // namespace letterdove::component
