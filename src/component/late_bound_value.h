// The value a late-bound call passes and answers: empty, a 16- or 32-bit integer, a text
// (bytes, no character set assumed) or a page context.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "letterdove/page_context.h"

namespace letterdove::component {

enum class ValueType { kEmpty, kShort, kLong, kText, kContext };

struct Value {
  ValueType type = ValueType::kEmpty;
  int32_t integer = 0;                   // kShort (within 16 bits) and kLong
  std::string text;                      // kText
  ScriptingContext* context = nullptr;   // kContext; not owned

  static Value Short(int16_t v) { return {ValueType::kShort, v, {}, nullptr}; }
  static Value Long(int32_t v) { return {ValueType::kLong, v, {}, nullptr}; }
  static Value Text(std::string v) { return {ValueType::kText, 0, std::move(v), nullptr}; }
  static Value Context(ScriptingContext* v) { return {ValueType::kContext, 0, {}, v}; }
};

}  // namespace letterdove::component
