// One line of a batch file: a JSON object (RFC 8259) whose values are strings, numbers,
// true, false, null or arrays of strings, and nothing deeper. Anything else is refused with a
// reason; no input can make the reader recurse or run past the line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace letterdove::cli {

struct JsonValue {
  enum class Kind { kString, kNumber, kTrue, kFalse, kNull, kStringList };
  Kind kind = Kind::kNull;
  std::string text;               // a string's bytes (escapes decoded, \u as UTF-8), a number's
  std::vector<std::string> list;  // an array's strings
};

// Reads `line` into `members` (a key given twice is refused). False with the reason in `error`.
bool ParseJsonLine(std::string_view line, std::map<std::string, JsonValue>& members,
                   std::string& error);

}  // namespace letterdove::cli
