// Bodies that real clients (curl -F, headless Chromium) sent, recorded under
// tests/fixtures/upload/clients/<capture>/: body.bin, content_type.txt and expected.json
// (per field: GetValue, GetFileName, GetFileSize, AttachFile and saved_file, the original that
// the saved file must equal). Skipped when no captures are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "component/mail_engine.h"
#include "upload/upload_page.h"
#include "support/attachment_fields.h"
#include "support/engine_access.h"

namespace letterdove {
namespace {

namespace fs = std::filesystem;

// Just enough JSON for expected.json: objects, strings, integers and null.
struct Json;
using JsonObject = std::map<std::string, std::shared_ptr<Json>>;
// One JSON value; monostate stands for null. Members sit behind shared_ptr because Json is still
// incomplete where JsonObject is named. The accessors throw on a value of another kind, and
// operator[] throws on a missing key, so a mistake in expected.json fails the test instead of
// passing as an empty answer.
struct Json {
  std::variant<std::monostate, std::string, long long, JsonObject> value;
  const std::string& Text() const { return std::get<std::string>(value); }
  long long Number() const { return std::get<long long>(value); }
  const JsonObject& Object() const { return std::get<JsonObject>(value); }
  bool IsNull() const { return std::holds_alternative<std::monostate>(value); }
  const Json& operator[](const std::string& key) const { return *Object().at(key); }
};

// A recursive reader with one cursor, at_, that the helpers move forward. Read leaves it just
// behind the value it took, which is where the caller goes on.
class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  Json Read() {
    Blanks();
    Json json;
    if (Take('{')) {
      JsonObject object;
      Blanks();
      while (!Take('}')) {
        Blanks();
        std::string key = String();
        Blanks();
        Expect(':');
        object[key] = std::make_shared<Json>(Read());
        Blanks();
        // The comma is optional, so a trailing one before "}" is taken too.
        Take(',');
        Blanks();
      }
      json.value = std::move(object);
    } else if (text_.compare(at_, 4, "null") == 0) {
      at_ += 4;
    } else if (text_[at_] == '"') {
      json.value = String();
    } else {
      // What is no object, null or string must be an integer; stoll throws otherwise. `used` tells
      // how many characters it took: 2 for "12}", leaving the cursor on the brace.
      size_t used = 0;
      json.value = std::stoll(text_.substr(at_), &used);
      at_ += used;
    }
    return json;
  }

 private:
  void Blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Moves the cursor only on a match, so callers can use it to probe for an optional character.
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) throw std::runtime_error(std::string("expected ") + c);
  }
  // Encodes a code below 0x10000 in one to three bytes: 0xfc becomes 0xc3 0xbc. Surrogate pairs
  // need four bytes and are joined in String.
  void Utf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      c = text_[at_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = std::stoul(text_.substr(at_, 4), nullptr, 16);
          at_ += 4;
          if (code >= 0xd800 && code < 0xdc00 && text_.compare(at_, 2, "\\u") == 0) {
            const unsigned low = std::stoul(text_.substr(at_ + 2, 4), nullptr, 16);
            at_ += 6;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
            break;
          }
          Utf8(code, out);
          break;
        }
        // Covers the escapes that stand for themselves: quote, backslash and slash.
        default: out += c;
      }
    }
    Expect('"');
    return out;
  }

  std::string text_;
  size_t at_ = 0;
};

TEST(ClientCaptures, AnswerAndSaveAsTheClientSent) {
  const fs::path captures = fs::path(LETTERDOVE_SOURCE_DIR) / "tests/fixtures/upload/clients";
  if (!fs::is_directory(captures)) GTEST_SKIP() << "no client captures at " << captures.string();
  size_t seen = 0;
  for (const auto& item : fs::directory_iterator(captures)) {
    const fs::path dir = item.path();
    // Entries without expectations are passed over and not counted in `seen`.
    if (!fs::exists(dir / "expected.json")) continue;
    const std::string capture = dir.filename().string();
    std::string content_type = testing::ReadFile(dir / "content_type.txt");
    // A line end left by the recording would otherwise become part of the header value and so of
    // the boundary.
    while (!content_type.empty() && (content_type.back() == '\n' || content_type.back() == '\r')) {
      content_type.pop_back();
    }
    const Json expected = JsonReader(testing::ReadFile(dir / "expected.json")).Read();
    // A new page for each capture, so that no field or attachment of an earlier one can answer for
    // it.
    testing::UploadPage page;
    ASSERT_EQ(page.Post(content_type, testing::ReadFile(dir / "body.bin")), 0) << capture;
    for (const auto& [field, want] : expected["fields"].Object()) {
      const std::string where = capture + " " + field;
      EXPECT_EQ(page.ld.GetValue(field), (*want)["GetValue"].Text()) << where;
      EXPECT_EQ(page.ld.GetFileName(field), (*want)["GetFileName"].Text()) << where;
      EXPECT_EQ(page.ld.GetFileSize(field), (*want)["GetFileSize"].Number()) << where;
      // A folder per field keeps equal file names from meeting each other. It goes at the end of
      // the pass, so the saved file is read back before that.
      testing::TempFolder folder;
      EXPECT_EQ(page.ld.AttachFile(field, folder.Path()), (*want)["AttachFile"].Number()) << where;
      const Json& saved = (*want)["saved_file"];
      if (!saved.IsNull()) {
        const std::string original = testing::ReadFile(dir / saved.Text());
        const std::string written =
            testing::ReadFile(testing::PathsOf(testing::EngineOf(page.ld).Upload.Attachments).back());
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not the contents of
        // binary files.
        EXPECT_TRUE(written == original) << where << ": saved " << written.size()
                                         << " bytes, the original has " << original.size();
      }
    }
    ++seen;
  }
  // Keeps a folder that exists but holds no usable capture from passing as a success.
  EXPECT_GT(seen, 0u) << "a captures folder without captures";
}

}  // namespace
}  // namespace letterdove
