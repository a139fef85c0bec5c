// The strict JSON reader that reads token endpoint answers: what it keeps, and every kind of
// text it must refuse whole rather than read one way while another reader reads it another.
#include "mail/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace letterdove::mail {
namespace {

TEST(JsonReader, KeepsTheTopLevelMembersAndDecodesStrings) {
  const std::optional<JsonObject> object = ReadJsonObject(
      " {\"access_token\":\"eyJ0.a-b_c~\",\"token_type\":\"Bearer\",\"expires_in\":3599,"
      "\"ext_expires_in\": 3599 , \"nested\":{\"a\":[1,2,{\"b\":null}]},\"ok\":true,"
      "\"text\":\"\\u00fc\\ud83d\\ude00\\\"\\\\\\/\\n\",\"raw\":\"\xc3\xbc\"}\r\n");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->at("access_token").text.View(), "eyJ0.a-b_c~");
  EXPECT_EQ(object->at("expires_in").kind, JsonValue::Kind::kNumber);
  // A number keeps its text as written; turning it into an integer is left to the caller.
  EXPECT_EQ(object->at("expires_in").text.View(), "3599");
  EXPECT_EQ(object->at("nested").kind, JsonValue::Kind::kObject);
  EXPECT_EQ(object->at("ok").kind, JsonValue::Kind::kTrue);
  // The surrogate pair d83d de00 joins to the single code point U+1F600, which is the four bytes
  // f0 9f 98 80, not two encoded halves.
  EXPECT_EQ(object->at("text").text.View(), "\xc3\xbc\xf0\x9f\x98\x80\"\\/\n");
  EXPECT_EQ(object->at("raw").text.View(), "\xc3\xbc");
  EXPECT_TRUE(ReadJsonObject("{}"));
  EXPECT_TRUE(ReadJsonObject("{\"n\":-0.5e+10}"));
}

// One fault per row, so that a row accepted by mistake points at the rule that was lost. The
// nesting row has 40 brackets opened and 40 closed, so its depth is the only thing wrong with it.
TEST(JsonReader, RefusesAnythingButOneValidObject) {
  const struct {
    const char* name;
    // A std::string with an explicit length of 3, because a plain C string would end at the NUL
    // and turn that row into the valid "{}".
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"an array at the top", "[1]"},
      {"a string at the top", "\"x\""},
      {"trailing bytes", "{\"a\":1} x"},
      {"two objects", "{}{}"},
      {"a trailing comma", "{\"a\":1,}"},
      {"a missing colon", "{\"a\" 1}"},
      {"a bare name", "{a:1}"},
      {"single quotes", "{'a':1}"},
      {"a name given twice", "{\"error\":\"a\",\"error\":\"b\"}"},
      {"a control byte in a string", "{\"a\":\"x\ny\"}"},
      {"a bad escape", "{\"a\":\"\\x41\"}"},
      {"a lone high surrogate", "{\"a\":\"\\ud83d\"}"},
      {"a lone low surrogate", "{\"a\":\"\\ude00\"}"},
      {"invalid UTF-8", "{\"a\":\"\xff\"}"},
      {"an overlong UTF-8 form", "{\"a\":\"\xc0\xaf\"}"},
      {"an encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}"},
      {"a leading zero", "{\"a\":012}"},
      {"a plus sign", "{\"a\":+1}"},
      {"a bare fraction", "{\"a\":.5}"},
      {"an exponent without digits", "{\"a\":1e}"},
      {"an unquoted word", "{\"a\":yes}"},
      {"a cut string", "{\"a\":\"abc"},
      {"a cut object", "{\"a\":1"},
      {"a NUL after the object", std::string("{}\0", 3)},
      {"nesting too deep", std::string("{\"a\":") + std::string(40, '[') + std::string(40, ']') +
                               "}"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(ReadJsonObject(c.text)) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::mail
