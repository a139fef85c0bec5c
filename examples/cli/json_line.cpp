/*
 * Reads one line as a flat JSON object into a map, in a single forward pass with no backtracking.
 * A cursor into the line is shared by the parsing methods: each consumes what it recognises and
 * leaves the cursor behind it. The object loop asks for a key, a colon and a value in turn, and
 * strings decode their escapes as they are copied. The first failure stores a reason and returns
 * false, which passes up through the callers to the entry point.
 */
#include "json_line.h"

#include <cstdint>

namespace letterdove::cli {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Object(std::map<std::string, JsonValue>& members) {
    Blanks();
    if (!Take('{')) return Fail("a line must hold one JSON object");
    Blanks();
    if (Take('}')) return End();
    for (;;) {
      std::string key;
      Blanks();
      // After a comma a key must follow, so a trailing comma as in {"a":1,} fails here.
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return Fail("a ':' must follow the key \"" + key + "\"");
      JsonValue value;
      if (!Value(value)) return false;
      // The key is copied into the map, not moved, so it is still intact for the message when
      // emplace finds a duplicate.
      if (!members.emplace(key, std::move(value)).second) {
        return Fail("the key \"" + key + "\" is given twice");
      }
      Blanks();
      if (Take('}')) return End();
      if (!Take(',')) return Fail("a ',' or '}' must follow a value");
    }
  }

  const std::string& Error() const { return error_; }

 private:
  bool End() {
    Blanks();
    return at_ == text_.size() || Fail("text after the object");
  }

  // The first character picks the kind. Array elements go straight to String and never back to
  // Value, so nesting cannot deepen the call stack.
  bool Value(JsonValue& value) {
    Blanks();
    if (Peek() == '"') {
      value.kind = JsonValue::Kind::kString;
      return String(value.text);
    }
    if (Take('[')) {
      value.kind = JsonValue::Kind::kStringList;
      Blanks();
      if (Take(']')) return true;
      for (;;) {
        Blanks();
        value.list.emplace_back();
        if (!String(value.list.back())) return false;
        Blanks();
        if (Take(']')) return true;
        if (!Take(',')) return Fail("a ',' or ']' must follow an array's string");
      }
    }
    if (Word("true")) return value.kind = JsonValue::Kind::kTrue, true;
    if (Word("false")) return value.kind = JsonValue::Kind::kFalse, true;
    if (Word("null")) return value.kind = JsonValue::Kind::kNull, true;
    // Whatever is left must be a number. Its characters are kept as text, so 1e3 stays "1e3"; an
    // empty run means no kind matched, as with a nested '{'.
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view("-+.0123456789eE").find(text_[at_]) !=
                                     std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return Fail("a value must be a string, a number, true, false, null or an "
                                  "array of strings");
    value.kind = JsonValue::Kind::kNumber;
    value.text.assign(text_.substr(start, at_ - start));
    return true;
  }

  bool String(std::string& out) {
    if (!Take('"')) return Fail("a string must begin with '\"'");
    for (;;) {
      if (at_ >= text_.size()) return Fail("a string is not closed");
      const char c = text_[at_++];
      if (c == '"') return true;
      // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 text would
      // be refused as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control byte inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return Fail("a string is not closed");
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!Unicode(out)) return false;
          break;
        default: return Fail("an unknown escape in a string");
      }
    }
  }

  // "\uXXXX", a surrogate pair as two of them, appended as UTF-8.
  bool Unicode(std::string& out) {
    uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
        return Fail("a lone surrogate in a \\u escape");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return Fail("a lone surrogate in a \\u escape");
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // Shifts the digits into `code`, so the caller must pass it as zero. The length is checked
  // first, which lets the loop index without a test of its own.
  bool Hex4(uint32_t& code) {
    if (text_.size() - at_ < 4) return Fail("a \\u escape needs four hex digits");
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return Fail("a \\u escape needs four hex digits");
      code = code << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  // '\0' stands for the end of the line, so callers can compare without a bounds check.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // Moves the cursor only on a full match, so the next word can be tried from the same place.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Only a view: the caller's line must outlive the reader.
  std::string_view text_;
  // Never passes text_.size(); the subtraction in Hex4 and the substr in Word rely on that.
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// `members` is not cleared first, and after a failure it keeps the pairs read before the error.
// `error` is written only on failure.
bool ParseJsonLine(std::string_view line, std::map<std::string, JsonValue>& members,
                   std::string& error) {
  Reader reader(line);
  if (reader.Object(members)) return true;
  error = reader.Error();
  return false;
}

}  // namespace letterdove::cli
