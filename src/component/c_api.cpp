// The C ABI over activation and the late-bound calls. Every entry point runs behind one guard:
// an exception must not unwind into a caller written in C or run by another language's
// runtime.
#include "letterdove/c_api.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "component/activation.h"
#include "component/callback_page_context.h"
#include "component/late_bound.h"
#include "component/member_table.h"
#include "letterdove/results.h"

namespace {

using namespace letterdove::component;

// The ABI's numbers are the table's enumerators, so rows are handed out without translation.
static_assert(LD_METHOD == static_cast<int>(MemberKind::kMethod) &&
              LD_GET == static_cast<int>(MemberKind::kGet) &&
              LD_PUT == static_cast<int>(MemberKind::kPut));
// ParamRow casts type and direction straight to int32_t, so renumbering one side alone must stop
// the build here; otherwise bindings would read a wrong type without noticing.
static_assert(LD_PARAM_TEXT == static_cast<int>(ParamType::kText) &&
              LD_PARAM_INT == static_cast<int>(ParamType::kInt) &&
              LD_PARAM_LONG == static_cast<int>(ParamType::kLong) &&
              LD_PARAM_SHORT == static_cast<int>(ParamType::kShort) &&
              LD_PARAM_INTERFACE == static_cast<int>(ParamType::kInterface));
static_assert(LD_IN == static_cast<int>(ParamDirection::kIn) &&
              LD_OUT_RETVAL == static_cast<int>(ParamDirection::kOutRetval));

// Each thread keeps its own message, so a failure elsewhere cannot replace the text a caller is
// about to read. A successful call does not clear it, so it means something only right after a
// failure on the same thread.
thread_local std::string last_error;

// Copying the message can itself run out of memory. The status still goes out then, with an empty
// message rather than one left from an earlier failure.
ld_status Fail(ld_status status, std::string_view message) noexcept {
  try {
    last_error.assign(message);
  } catch (...) {
    last_error.clear();
  }
  return status;
}

// The one guard of every entry point: runs `work` and answers `failure` for any exception it
// lets out, the exception's message kept for ld_last_error.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception: bad_alloc derives from it and
    // would be caught there with the library's own wording.
    Fail(LD_E_FAILED, "out of memory");
  } catch (const std::exception& error) {
    // The text is copied while the exception is still alive; a kept what() pointer could dangle
    // once the handler ends.
    Fail(LD_E_FAILED, error.what());
  } catch (...) {
    Fail(LD_E_FAILED, "an unknown failure");
  }
  return failure;
}

// For the entry points that answer an ld_status.
template <typename Work>
ld_status Guarded(Work&& work) noexcept {
  return Guarded(ld_status{LD_E_FAILED}, std::forward<Work>(work));
}

struct AbiConstant {
  std::string_view name;
  int32_t value;
};

// Every constant of the header, for bindings to check theirs against.
constexpr AbiConstant kAbiConstants[] = {
    {"LD_OK", LD_OK},
    {"LD_E_UNKNOWN_NAME", LD_E_UNKNOWN_NAME},
    {"LD_E_ARGUMENT_COUNT", LD_E_ARGUMENT_COUNT},
    {"LD_E_ARGUMENT_TYPE", LD_E_ARGUMENT_TYPE},
    {"LD_E_OUT_OF_RANGE", LD_E_OUT_OF_RANGE},
    {"LD_E_READ_ONLY", LD_E_READ_ONLY},
    {"LD_E_INVALID_ARGUMENT", LD_E_INVALID_ARGUMENT},
    {"LD_E_FAILED", LD_E_FAILED},
    {"LD_E_BUSY", LD_E_BUSY},
    {"LD_METHOD", LD_METHOD},
    {"LD_GET", LD_GET},
    {"LD_PUT", LD_PUT},
    {"LD_PARAM_TEXT", LD_PARAM_TEXT},
    {"LD_PARAM_INT", LD_PARAM_INT},
    {"LD_PARAM_LONG", LD_PARAM_LONG},
    {"LD_PARAM_SHORT", LD_PARAM_SHORT},
    {"LD_PARAM_INTERFACE", LD_PARAM_INTERFACE},
    {"LD_IN", LD_IN},
    {"LD_OUT_RETVAL", LD_OUT_RETVAL},
    {"LD_VALUE_EMPTY", LD_VALUE_EMPTY},
    {"LD_VALUE_SHORT", LD_VALUE_SHORT},
    {"LD_VALUE_LONG", LD_VALUE_LONG},
    {"LD_VALUE_TEXT", LD_VALUE_TEXT},
    {"LD_VALUE_CONTEXT", LD_VALUE_CONTEXT},
    {"LD_VALUE_BODY_CONTEXT", LD_VALUE_BODY_CONTEXT},
    {"LD_ABI_VERSION", LD_ABI_VERSION},
};

// The handle is the Instance's own address under an opaque type. Nothing is looked up or checked,
// so it must come from ld_create and still have a reference held on it.
Instance* AsInstance(ld_object* object) { return reinterpret_cast<Instance*>(object); }

// The switch has no default, so a compiler can warn when CallError gains an enumerator; the return
// after it answers for a value outside the enumeration.
ld_status StatusOf(CallError error) {
  switch (error) {
    case CallError::kOk: return LD_OK;
    case CallError::kUnknownName: return LD_E_UNKNOWN_NAME;
    case CallError::kArgumentCount: return LD_E_ARGUMENT_COUNT;
    case CallError::kArgumentType: return LD_E_ARGUMENT_TYPE;
    case CallError::kOutOfRange: return LD_E_OUT_OF_RANGE;
    case CallError::kReadOnly: return LD_E_READ_ONLY;
    case CallError::kFailed: return LD_E_FAILED;
  }
  return LD_E_FAILED;
}

// The arguments as the late-bound layer takes them; `contexts` keeps the wrapped page contexts
// alive for the call.
ld_status ToValues(const ld_value* args, size_t count, std::vector<Value>& values,
                   std::vector<std::unique_ptr<CallbackPageContext>>& contexts) {
  // A null array is fine when the count is 0, as for a call without arguments.
  if (count > 0 && args == nullptr) return Fail(LD_E_INVALID_ARGUMENT, "no argument array");
  values.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ld_value& arg = args[i];
    switch (arg.type) {
      case LD_VALUE_EMPTY:
        values.emplace_back();
        break;
      case LD_VALUE_SHORT:
        // The range is checked before the cast, which would otherwise wrap: 32768 would arrive as
        // -32768. Messages count arguments from 1, so index 0 is "argument 1".
        if (arg.integer < INT16_MIN || arg.integer > INT16_MAX) {
          return Fail(LD_E_OUT_OF_RANGE,
                      "argument " + std::to_string(i + 1) + " is not a 16-bit value");
        }
        values.push_back(Value::Short(static_cast<int16_t>(arg.integer)));
        break;
      case LD_VALUE_LONG:
        // No range check is needed here: the late-bound call itself refuses a long that does not
        // fit a 16-bit parameter.
        values.push_back(Value::Long(arg.integer));
        break;
      case LD_VALUE_TEXT:
        if (arg.bytes == nullptr && arg.length > 0) {
          return Fail(LD_E_INVALID_ARGUMENT, "argument " + std::to_string(i + 1) + " has no bytes");
        }
        // The length decides where the text ends, not a terminator, so zero bytes inside it
        // survive. With length 0 the pointer is not read and may be null.
        values.push_back(Value::Text(arg.length > 0 ? std::string(arg.bytes, arg.length) : ""));
        break;
      case LD_VALUE_CONTEXT:
      case LD_VALUE_BODY_CONTEXT:
        if (arg.context == nullptr) {
          values.push_back(Value::Context(nullptr));
        } else {
          // The base is the first member of the larger struct: the pointer is the struct's.
          const auto body_descriptor =
              arg.type == LD_VALUE_BODY_CONTEXT
                  ? reinterpret_cast<const ld_page_context_with_body*>(arg.context)->body_descriptor
                  : nullptr;
          // A plain context gets a null descriptor callback, because reading that field from the
          // smaller struct would run past its end. The Value holds a bare pointer to the wrapper;
          // since `contexts` stores unique_ptrs, the wrapper stays in place when the vector grows.
          contexts.push_back(std::make_unique<CallbackPageContext>(*arg.context, body_descriptor));
          values.push_back(Value::Context(contexts.back().get()));
        }
        break;
      default:
        return Fail(LD_E_ARGUMENT_TYPE,
                    "argument " + std::to_string(i + 1) + " has an unknown value type");
    }
  }
  return LD_OK;
}

// Relies on Invoke having set the result to empty beforehand: the cases without an answer to pass
// on simply leave it so.
ld_status ToResult(Value& value, ld_result& result) {
  switch (value.type) {
    case ValueType::kShort:
    case ValueType::kLong:
      result.type = value.type == ValueType::kShort ? LD_VALUE_SHORT : LD_VALUE_LONG;
      result.integer = value.integer;
      return LD_OK;
    case ValueType::kText: {
      // Taken with malloc because ld_text_free gives it back with free. The extra byte is for the
      // NUL, which the length leaves out: "abc" takes 4 bytes and reports length 3.
      char* text = static_cast<char*>(std::malloc(value.text.size() + 1));
      if (text == nullptr) return Fail(LD_E_FAILED, "out of memory");
      std::memcpy(text, value.text.data(), value.text.size());
      text[value.text.size()] = '\0';
      result.type = LD_VALUE_TEXT;
      result.text = text;
      result.length = value.text.size();
      return LD_OK;
    }
    case ValueType::kEmpty:
    case ValueType::kContext:
      return LD_OK;
  }
  return LD_OK;
}

ld_status MemberRow(int32_t index, ld_member_info* info) {
  // The sign is tested before the cast, since -1 as a size_t would be a huge index. Valid rows run
  // from 0 to ld_member_count() - 1.
  if (info == nullptr || index < 0 || static_cast<size_t>(index) >= kMembers.size()) {
    return Fail(LD_E_INVALID_ARGUMENT, "no member row " + std::to_string(index));
  }
  const Member& member = kMembers[static_cast<size_t>(index)];
  // Name and help go out as the table holds them, without a copy for the caller to free.
  info->name = member.name;
  info->kind = static_cast<int32_t>(member.kind);
  info->dispid = member.dispid;
  info->param_count = static_cast<int32_t>(member.params.size());
  info->help = member.help;
  return LD_OK;
}

ld_status ParamRow(int32_t index, int32_t param, ld_param_info* info) {
  if (info == nullptr || index < 0 || static_cast<size_t>(index) >= kMembers.size()) {
    return Fail(LD_E_INVALID_ARGUMENT, "no member row " + std::to_string(index));
  }
  const Member& member = kMembers[static_cast<size_t>(index)];
  // The row is known to exist by now, so the message can name the member. A member without
  // parameters refuses every index, 0 included.
  if (param < 0 || static_cast<size_t>(param) >= member.params.size()) {
    return Fail(LD_E_INVALID_ARGUMENT,
                std::string(member.name) + " has no parameter " + std::to_string(param));
  }
  const Param& row = member.params[static_cast<size_t>(param)];
  info->name = row.name;
  info->type = static_cast<int32_t>(row.type);
  info->direction = static_cast<int32_t>(row.direction);
  return LD_OK;
}

// Checks and converts the arguments, enters the instance, runs the member and converts its answer.
// The order matters: whatever can be refused without the instance is refused before Enter.
ld_status Invoke(ld_object* object, const char* name, int32_t kind, const ld_value* args,
               size_t count, ld_result* result) {
  if (result == nullptr) return Fail(LD_E_INVALID_ARGUMENT, "no result");
  *result = {LD_VALUE_EMPTY, 0, nullptr, 0};
  if (object == nullptr || name == nullptr) return Fail(LD_E_INVALID_ARGUMENT, "no object");
  // Must come before the cast to MemberKind below, which would accept any number.
  if (kind != LD_METHOD && kind != LD_GET && kind != LD_PUT) {
    return Fail(LD_E_INVALID_ARGUMENT, "unknown member kind " + std::to_string(kind));
  }
  std::vector<Value> values;
  std::vector<std::unique_ptr<CallbackPageContext>> contexts;
  // Both vectors live in this function because the values point into `contexts`, which must last
  // until the member has returned.
  const ld_status converted = ToValues(args, count, values, contexts);
  if (converted != LD_OK) return converted;
  Instance* instance = AsInstance(object);
  // Reached when, for example, a page context's callback calls back into the instance it is
  // serving. The call is refused at once instead of waiting, which on the same thread would never
  // end.
  if (!instance->Enter()) {
    return Fail(LD_E_BUSY, std::string(name) + ": another call on this instance is running");
  }
  // Declared only after Enter succeeded, so a refused call never ends the running one. It also
  // leaves when an exception passes through. Leave may drop the last reference, so the instance
  // must not be touched after it.
  struct LeaveOnExit {
    Instance* instance;
    ~LeaveOnExit() { instance->Leave(); }
  } leave{instance};
  CallResult call = InvokeByName(instance->Object(), name, static_cast<MemberKind>(kind),
                                 std::move(values));
  // Only a failure of the call itself ends here. A member that ran and answered a failure code of
  // its own still gives LD_OK, with that code in the result.
  if (call.error != CallError::kOk) return Fail(StatusOf(call.error), std::move(call.message));
  return ToResult(call.value, *result);
}

}  // namespace

extern "C" {

// On success the caller owns the instance's one reference and gives it back with ld_release.
ld_status ld_create(const char* name, ld_object** object) {
  return Guarded([&] {
    if (name == nullptr || object == nullptr) return Fail(LD_E_INVALID_ARGUMENT, "no name");
    *object = nullptr;
    Instance* instance = CreateByName(name);
    if (instance == nullptr) {
      const std::string_view asked(name);
      // CreateByName answers null both for an unknown name and for lack of memory; comparing the
      // name with the two accepted ones tells the cases apart.
      if (asked == kIdentity.prog_id || asked == kIdentity.version_independent_prog_id) {
        return Fail(LD_E_FAILED, "out of memory");
      }
      return Fail(LD_E_UNKNOWN_NAME, "no class named " + std::string(asked));
    }
    *object = reinterpret_cast<ld_object*>(instance);
    // Spelled as ld_status because all returns of the lambda must deduce the same type as Fail's.
    return ld_status{LD_OK};
  });
}

uint32_t ld_add_ref(ld_object* object) {
  return Guarded(uint32_t{0}, [&] { return object == nullptr ? 0 : AsInstance(object)->AddRef(); });
}

// An answer of 0 means the instance is gone, or that the handle was null. A release made from a
// callback during ld_invoke leaves the destruction to Leave.
uint32_t ld_release(ld_object* object) {
  return Guarded(uint32_t{0},
                 [&] { return object == nullptr ? 0 : AsInstance(object)->Release(); });
}

void ld_lock_module(void) {
  // Guarded needs a result to return, so the 0 is only a placeholder.
  Guarded(0, [] {
    LockModule();
    return 0;
  });
}

ld_status ld_unlock_module(void) {
  return Guarded([] {
    return UnlockModule() ? ld_status{LD_OK}
                          : Fail(LD_E_INVALID_ARGUMENT, "the module holds no lock");
  });
}

int ld_can_unload(void) {
  // If the question itself fails, the answer is 0: the module stays loaded.
  return Guarded(0, [] { return CanUnloadNow() ? 1 : 0; });
}

void ld_module_counts(uint32_t* instances, uint32_t* locks) {
  Guarded(0, [&] {
    const ModuleCounts counts = Counts();
    if (instances != nullptr) *instances = counts.instances;
    if (locks != nullptr) *locks = counts.locks;
    return 0;
  });
}

int32_t ld_member_count(void) { return static_cast<int32_t>(kMembers.size()); }

ld_status ld_member(int32_t index, ld_member_info* info) {
  return Guarded([&] { return MemberRow(index, info); });
}

ld_status ld_member_param(int32_t index, int32_t param, ld_param_info* info) {
  return Guarded([&] { return ParamRow(index, param, info); });
}

void ld_library(ld_library_info* info) {
  // The list below is positional and must follow the field order of ld_library_info; two swapped
  // texts would still compile.
  if (info == nullptr) return;
  *info = {kIdentity.library_name,    kIdentity.library_help,   kIdentity.library_version,
           kIdentity.class_name,      kIdentity.class_help,     kIdentity.interface_name,
           kIdentity.interface_help,  kIdentity.component_version, kIdentity.class_id,
           kIdentity.prog_id,         kIdentity.version_independent_prog_id};
}

ld_status ld_invoke(ld_object* object, const char* name, int32_t kind, const ld_value* args,
                    size_t count, ld_result* result) {
  return Guarded([&] { return Invoke(object, name, kind, args, count, result); });
}

// Callers must use this for a result's text rather than their own free, which may belong to
// another C runtime. Null is accepted.
void ld_text_free(char* text) { std::free(text); }

// The pointer stays good only until the next failure on this thread rewrites the string, so a
// caller that needs the text longer copies it.
const char* ld_last_error(void) { return last_error.c_str(); }

// Lets a page context's callback fill the buffer it was handed. The bytes are copied and replace
// earlier content, so the callback may free its own memory afterwards, and a second call does not
// append.
ld_status ld_buffer_set(ld_buffer* buffer, const void* bytes, size_t length) {
  return Guarded([&] {
    if (buffer == nullptr || (bytes == nullptr && length > 0)) {
      return Fail(LD_E_INVALID_ARGUMENT, "no buffer");
    }
    if (length == 0) {
      buffer->bytes.clear();
    } else {
      buffer->bytes.assign(static_cast<const char*>(bytes), length);
    }
    return ld_status{LD_OK};
  });
}

int32_t ld_abi_version(void) { return LD_ABI_VERSION; }

ld_status ld_abi_constant(const char* name, int32_t* value) {
  return Guarded([&] {
    if (name == nullptr || value == nullptr) return Fail(LD_E_INVALID_ARGUMENT, "no name");
    for (const AbiConstant& constant : kAbiConstants) {
      // Compares the characters, not the pointers, and letter case counts. For an unknown name
      // `value` is left untouched.
      if (constant.name == name) {
        *value = constant.value;
        return ld_status{LD_OK};
      }
    }
    return Fail(LD_E_UNKNOWN_NAME, "no constant named " + std::string(name));
  });
}

const char* ld_describe_result(const char* member, int32_t code) {
  return Guarded("", [&] {
    if (member == nullptr) return "";
    // The texts are literals: their views end in a NUL.
    const std::string_view text = letterdove::DescribeResult(member, code);
    // An empty view may carry a null pointer, so "" stands in for it and the caller always gets a
    // readable string, which it must not free.
    return text.empty() ? "" : text.data();
  });
}

}  // extern "C"
