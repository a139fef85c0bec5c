// The members of ILetterdove, in their interface order, as one constant table: what late-bound
// lookup, invocation and introspection read (the C ABI and the Python binding included). Also
// the identity of the library, the class and the interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "component/late_bound_value.h"
#include "letterdove/letterdove.h"

namespace letterdove::component {

enum class MemberKind { kMethod, kGet, kPut };

// The interface's parameter types: an automation string, INT, I4, I2 and an interface pointer.
enum class ParamType { kText, kInt, kLong, kShort, kInterface };

enum class ParamDirection { kIn, kOutRetval };

struct Param {
  const char* name;
  ParamType type;
  ParamDirection direction;
};

// Runs a member on `object`. `in` holds one value per in-parameter, already converted to the
// parameter's type (texts in `text`, integers in `integer`, interfaces in `context`). Answers
// the out/retval value, or an empty value for a member without one.
using MemberHandler = Value (*)(CLetterdove& object, const Value* in);

struct Member {
  const char* name;
  MemberKind kind;
  int32_t dispid;
  std::span<const Param> params;  // in order; the out/retval parameter, if any, last
  const char* help;               // null for the page hooks
  MemberHandler handler;

  // The number of in-parameters a call passes.
  constexpr size_t InCount() const {
    size_t count = 0;
    for (const Param& param : params) count += param.direction == ParamDirection::kIn ? 1 : 0;
    return count;
  }
};

inline constexpr size_t kMemberCount = 114;
extern const std::array<Member, kMemberCount> kMembers;

// Who the component is: names, help strings, versions and the fixed class identifier.
struct Identity {
  const char* library_name;
  const char* library_help;
  const char* library_version;  // of the type library
  const char* class_name;
  const char* class_help;       // also the class's description
  const char* interface_name;
  const char* interface_help;
  const char* component_version;
  const char* class_id;
  const char* prog_id;                       // the versioned name
  const char* version_independent_prog_id;   // the name that follows the current version
};
extern const Identity kIdentity;

std::string_view KindName(MemberKind kind);  // "method", "get" or "put"
std::string_view TypeName(ParamType type);   // "text", "int", "long", "short" or "interface"

}  // namespace letterdove::component
