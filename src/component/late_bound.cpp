/*
 * Turns a call made by name or by dispatch id into a call of a handler from kMembers. InvokeByName
 * finds the row by name and passes its id to Invoke, which finds the row by id and gives it to
 * Run; Run checks the argument count, converts the arguments in place and calls the handler.
 * Failures, the handler's exceptions included, come back as a CallResult with an error and a
 * message.
 */
#include "component/late_bound.h"

#include <exception>
#include <new>
#include <utility>

#include "platform/secret_text.h"
#include "platform/text.h"

namespace letterdove::component {
namespace {

// Letter case is ignored; comparing the sizes first spares the upper-casing for names that cannot
// match.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::UpperCased(a) == platform::UpperCased(b);
}

CallResult Failure(CallError error, std::string message) {
  CallResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

std::string Describe(const Member& member, size_t index) {
  return "argument " + std::to_string(index + 1) + " (" + member.params[index].name + ") of " +
         member.name;
}

// Port is a signed 16-bit property whose 16 bits are the TCP port: callers may put the port
// number itself (0 to 65535) as well as its signed form.
bool TakesTcpPort(const Member& member) { return SameName(member.name, "Port"); }

// Brings `value` to the type of `param` in place; an error message when it cannot be.
CallResult Convert(const Member& member, size_t index, Value& value) {
  const ParamType type = member.params[index].type;
  switch (type) {
    case ParamType::kText:
      // An empty value stands for an empty text here and for a null context below. Integers have
      // no such default, so an empty value there is a type error.
      if (value.type == ValueType::kEmpty) value = Value::Text({});
      if (value.type == ValueType::kText) return {};
      return Failure(CallError::kArgumentType, Describe(member, index) + " must be a text");
    case ParamType::kInterface:
      if (value.type == ValueType::kEmpty) value = Value::Context(nullptr);
      if (value.type == ValueType::kContext) return {};
      return Failure(CallError::kArgumentType, Describe(member, index) + " must be a page context");
    case ParamType::kShort:
    case ParamType::kInt:
    case ParamType::kLong:
      if (value.type != ValueType::kShort && value.type != ValueType::kLong) {
        return Failure(CallError::kArgumentType, Describe(member, index) + " must be an integer");
      }
      // 65535 becomes -1 and 40000 becomes -25536, while 32767 and below stay as they are. 70000
      // is outside this window, so it goes on unchanged to the range check and the message shows
      // the number the caller gave.
      if (type == ParamType::kShort && TakesTcpPort(member) && value.integer > INT16_MAX &&
          value.integer <= UINT16_MAX) {
        value.integer -= 65536;  // the same 16 bits as the port number
      }
      if (type == ParamType::kShort && (value.integer < INT16_MIN || value.integer > INT16_MAX)) {
        return Failure(CallError::kOutOfRange,
                       Describe(member, index) + " must fit in 16 bits" +
                           (TakesTcpPort(member) ? " (a port is 0 to 65535)" : "") + ", got " +
                           std::to_string(value.integer));
      }
      // Retags the value as the parameter declares it, so the handler sees one integer type
      // whichever the caller sent: a long 25 for a short parameter arrives as a short.
      value.type = type == ParamType::kShort ? ValueType::kShort : ValueType::kLong;
      return {};
  }
  return Failure(CallError::kArgumentType, Describe(member, index) + " has an unknown type");
}

CallResult Run(CLetterdove& object, const Member& member, std::vector<Value>& args) {
  const size_t wanted = member.InCount();
  // The handler gets a bare pointer without a count, so a wrong number of arguments has to stop
  // here.
  if (args.size() != wanted) {
    return Failure(CallError::kArgumentCount,
                   std::string(member.name) + " takes " + std::to_string(wanted) +
                       (wanted == 1 ? " argument, got " : " arguments, got ") +
                       std::to_string(args.size()));
  }
  // In-parameters come first in every row, so argument i is parameter i.
  for (size_t i = 0; i < args.size(); ++i) {
    // The first argument that does not fit ends the call before the handler runs, so the component
    // is not touched.
    CallResult converted = Convert(member, i, args[i]);
    if (converted.error != CallError::kOk) return converted;
  }
  CallResult result;
  result.value = member.handler(object, args.data());
  // A put's text may be a secret (Password): the copy the call carried is wiped, not freed.
  if (member.kind == MemberKind::kPut) {
    for (Value& arg : args) {
      if (arg.type == ValueType::kText) platform::WipeText(arg.text);
    }
  }
  return result;
}

}  // namespace

// Goes on past rows of another kind, since a property's get and put are separate rows under one
// name. A match leaves `error` and `message` alone, and either may be null. Without a match, the
// kinds seen under the name choose the wording: a put that finds a get is read-only; a get that
// finds just a put is called write-only but still answers kUnknownName.
const Member* FindMember(std::string_view name, MemberKind kind, CallError* error,
                         std::string* message) {
  bool has_get = false;
  bool has_put = false;
  bool other_kind = false;
  for (const Member& member : kMembers) {
    if (!SameName(member.name, name)) continue;
    if (member.kind == kind) return &member;
    has_get = has_get || member.kind == MemberKind::kGet;
    has_put = has_put || member.kind == MemberKind::kPut;
    other_kind = true;
  }
  const bool read_only = kind == MemberKind::kPut && has_get;
  if (error != nullptr) *error = read_only ? CallError::kReadOnly : CallError::kUnknownName;
  if (message != nullptr) {
    const std::string quoted(name);
    if (read_only) {
      *message = "property " + quoted + " is read-only";
    } else if (kind == MemberKind::kGet && has_put && !has_get) {
      *message = "property " + quoted + " is write-only: it is never read back";
    } else if (other_kind) {
      *message = quoted + (kind == MemberKind::kMethod ? " is a property, not a method"
                                                        : " is a method, not a property");
    } else {
      *message = "unknown member: " + quoted;
    }
  }
  return nullptr;
}

const Member* FindMember(int32_t dispid, MemberKind kind) {
  for (const Member& member : kMembers) {
    if (member.dispid == dispid && member.kind == kind) return &member;
  }
  return nullptr;
}

CallResult Invoke(CLetterdove& object, int32_t dispid, MemberKind kind, std::vector<Value> args) {
  try {
    const Member* member = FindMember(dispid, kind);
    if (member == nullptr) {
      // Only a put is looked up a second time, to tell a read-only property from an unknown id.
      const Member* getter =
          kind == MemberKind::kPut ? FindMember(dispid, MemberKind::kGet) : nullptr;
      if (getter != nullptr) {
        return Failure(CallError::kReadOnly,
                       "property " + std::string(getter->name) + " is read-only");
      }
      return Failure(CallError::kUnknownName, "no " + std::string(KindName(kind)) +
                                                  " with dispatch id " + std::to_string(dispid));
    }
    return Run(object, *member, args);
  } catch (const std::bad_alloc&) {
    return Failure(CallError::kFailed, "out of memory");
  } catch (const std::exception& e) {
    return Failure(CallError::kFailed, std::string("the call failed: ") + e.what());
  } catch (...) {
    return Failure(CallError::kFailed, "the call failed");
  }
}

CallResult InvokeByName(CLetterdove& object, std::string_view name, MemberKind kind,
                        std::vector<Value> args) {
  try {
    CallResult failed;
    const Member* member = FindMember(name, kind, &failed.error, &failed.message);
    if (member == nullptr) return failed;
    return Invoke(object, member->dispid, kind, std::move(args));
  } catch (...) {
    // Invoke answers for the handler's exceptions itself; this catches what fails around it, such
    // as building the message for an unknown name.
    return Failure(CallError::kFailed, "out of memory");
  }
}

}  // namespace letterdove::component
