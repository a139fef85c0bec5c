#include "mail/json_reader.h"

#include <cstdint>

namespace letterdove::mail {
namespace {

// Deeper nesting is refused: the reader recurses once per level.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonObject> TopLevel() {
    SkipBlanks();
    JsonObject members;
    if (!Object(0, &members)) return std::nullopt;
    SkipBlanks();
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  bool Take(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++at_;
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                        text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `members` is null below the top level: the values are checked, not kept.
  bool Object(int depth, JsonObject* members) {
    if (depth >= kMaxDepth || !Take('{')) return false;
    SkipBlanks();
    if (Take('}')) return true;
    for (;;) {
      SkipBlanks();
      platform::SecretText name;
      if (!String(name)) return false;
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      JsonValue value;
      if (!Value(depth, value)) return false;
      if (members != nullptr) {
        std::string key(name.View());
        // A name given twice is read differently by different readers: refused.
        if (members->count(key) != 0) return false;
        (*members)[std::move(key)] = std::move(value);
      }
      SkipBlanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Array(int depth) {
    if (depth >= kMaxDepth || !Take('[')) return false;
    SkipBlanks();
    if (Take(']')) return true;
    for (;;) {
      SkipBlanks();
      JsonValue value;
      if (!Value(depth, value)) return false;
      SkipBlanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Value(int depth, JsonValue& value) {
    using Kind = JsonValue::Kind;
    switch (Peek()) {
      case '"': value.kind = Kind::kString; return String(value.text);
      case '{': value.kind = Kind::kObject; return Object(depth + 1, nullptr);
      case '[': value.kind = Kind::kArray; return Array(depth + 1);
      case 't': value.kind = Kind::kTrue; return Literal("true");
      case 'f': value.kind = Kind::kFalse; return Literal("false");
      case 'n': value.kind = Kind::kNull; return Literal("null");
      default: value.kind = Kind::kNumber; return Number(value.text);
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  bool Digits() {
    const size_t start = at_;
    while (!AtEnd() && IsDigit(text_[at_])) ++at_;
    return at_ > start;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool Number(platform::SecretText& out) {
    const size_t start = at_;
    (void)Take('-');
    if (Take('0')) {
      if (IsDigit(Peek())) return false;
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (!Take('+')) (void)Take('-');
      if (!Digits()) return false;
    }
    out.Assign(text_.substr(start, at_ - start));
    return true;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(uint32_t& unit) {
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(text_[at_++]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  static void AppendUtf8(platform::SecretText& out, uint32_t code) {
    char bytes[4];
    size_t n;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      n = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xc0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3f));
      n = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xe0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3f));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xf0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3f));
      n = 4;
    }
    out.Append(std::string_view(bytes, n));
  }

  // \uXXXX, a surrogate pair as two escapes; a lone surrogate is refused.
  bool UnicodeEscape(platform::SecretText& out) {
    uint32_t unit;
    if (!Hex4(unit)) return false;
    if (unit >= 0xdc00 && unit <= 0xdfff) return false;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      uint32_t low;
      if (!Literal("\\u") || !Hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    }
    AppendUtf8(out, unit);
    return true;
  }

  // One UTF-8 sequence of 2 to 4 bytes starting at at_, shortest form, no surrogates.
  bool Utf8Sequence(platform::SecretText& out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t code;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text_.size() - at_ < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xc0) != 0x80) return false;
      code = (code << 6) | (byte(i) & 0x3f);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
      return false;
    }
    out.Append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool String(platform::SecretText& out) {
    if (!Take('"')) return false;
    for (;;) {
      if (AtEnd()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!Utf8Sequence(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out.Append(std::string_view(&text_[at_ - 1], 1));
        continue;
      }
      if (AtEnd()) return false;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"': out.Append("\""); break;
        case '\\': out.Append("\\"); break;
        case '/': out.Append("/"); break;
        case 'b': out.Append("\b"); break;
        case 'f': out.Append("\f"); break;
        case 'n': out.Append("\n"); break;
        case 'r': out.Append("\r"); break;
        case 't': out.Append("\t"); break;
        case 'u':
          if (!UnicodeEscape(out)) return false;
          break;
        default: return false;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<JsonObject> ReadJsonObject(std::string_view text) {
  return Reader(text).TopLevel();
}

}  // namespace letterdove::mail
