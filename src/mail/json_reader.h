// A small, strict reader of one JSON text (RFC 8259) whose top level is an object: what a token
// endpoint answers (RFC 6749 section 5.1 and 5.2). The whole grammar is checked: a text with
// trailing bytes, a comma too many, a control byte in a string, invalid UTF-8, a lone surrogate
// escape, a leading zero, a name given twice or nesting deeper than 32 levels is refused
// whole. The top level's members are kept by name; nested values are checked and their kind
// kept. String values may be credentials (an access token): they are held as SecretText.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_text.h"

namespace letterdove::mail {

struct JsonValue {
  enum class Kind { kString, kNumber, kTrue, kFalse, kNull, kObject, kArray };
  Kind kind = Kind::kNull;
  // A string's decoded bytes (UTF-8), or a number as written ("3599", "-1.5e3"); empty otherwise.
  platform::SecretText text;
};

using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// The members of the object `text` holds; none when it is not exactly one valid JSON object
// (white space around it allowed).
std::optional<JsonObject> ReadJsonObject(std::string_view text);

}  // namespace letterdove::mail
