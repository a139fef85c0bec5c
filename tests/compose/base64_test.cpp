// Base64 text and its layout in lines of 76 characters.
#include "compose/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compose/message_reading.h"
#include "compose/string_sink.h"
#include "support/temp_folder.h"

namespace letterdove::compose {
namespace {

std::string Encoded(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A fixed seed gives the same bytes in every run, so a failure can be repeated. The cast keeps the
// low eight bits of each number, which lets zero and high bytes occur.
std::string RandomBytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(Base64Encode, GivesStandardBase64) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      // RFC 4648 section 10.
      {"empty", "", ""},
      {"f", "f", "Zg=="},
      {"fo", "fo", "Zm8="},
      {"foo", "foo", "Zm9v"},
      {"foob", "foob", "Zm9vYg=="},
      {"fooba", "fooba", "Zm9vYmE="},
      {"foobar", "foobar", "Zm9vYmFy"},
      {"byte 255", "\xff", "/w=="},
      {"high and zero bytes", std::string("\xfb\xff\0\x00\x10\x83", 6), "+/8AABCD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encoded(c.bytes), c.want) << c.name;
  // A null pointer with a non-zero length must give an empty text and not be read.
  EXPECT_EQ(Base64Encode(nullptr, 5), "");
}

// 57 bytes are 19 groups of three and so fill one line of 19 * 4 = 76 characters. The sizes lie
// around that edge: 56 bytes end in a padded "AAA=", 58 put "AA==" on a second line, and 1140 = 20
// * 57 must end after the twentieth line with no empty one behind it.
TEST(EncodeFileBase64, LaysTheTextOutInLinesOf76) {
  testing::TempFolder folder;
  const std::string line57(76, 'A');  // 57 zero bytes
  struct Case {
    size_t size;
    std::string want;  // for a file of zero bytes
  } cases[] = {
      {0, ""},
      {1, "AA==\r\n"},
      {56, std::string(72, 'A') + "AAA=\r\n"},
      {57, line57 + "\r\n"},
      {58, line57 + "\r\nAA==\r\n"},
      {1140, [&] {
         std::string text;
         for (int i = 0; i < 20; ++i) text += line57 + "\r\n";
         return text;
       }()},
  };
  for (const Case& c : cases) {
    const std::string path = folder.File("zeros" + std::to_string(c.size));
    testing::WriteFile(path, std::string(c.size, '\0'));
    // Starts with other content to show that a successful call replaces the text and does not
    // append to it.
    std::string text = "old";
    ASSERT_EQ(EncodeFileBase64(path, text), FileEncodeResult::kDone) << c.size;
    EXPECT_EQ(text, c.want) << c.size << " bytes";

    // The same layout for any bytes, checked against the flat encoding.
    const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    testing::WriteFile(path, bytes);
    ASSERT_EQ(EncodeFileBase64(path, text), FileEncodeResult::kDone);
    const std::string flat = Encoded(bytes);
    std::string want;
    // substr stops at the end of flat, so the last line may be shorter but still gets its line
    // end. An empty file never enters the loop and gives an empty text.
    for (size_t at = 0; at < flat.size(); at += 76) want += flat.substr(at, 76) + "\r\n";
    EXPECT_EQ(text, want) << c.size << " random bytes";
  }
}

TEST(EncodeFileBase64, LargeFileDecodesToItselfAlsoWhenStreamed) {
  testing::TempFolder folder;
  const std::string path = folder.File("large.bin");
  // 3145745 bytes leave 29 after the last full group of 57, so the final line has 40 characters
  // and the check for a short last line below really applies.
  const std::string bytes = RandomBytes((3u << 20) + 17, 1);  // several read chunks and a rest
  testing::WriteFile(path, bytes);

  std::string text;
  ASSERT_EQ(EncodeFileBase64(path, text), FileEncodeResult::kDone);
  EXPECT_EQ(testing::DecodeBase64(text), bytes);
  // A full line takes 76 characters plus two for its line end, so steps of 78 land on line starts
  // as long as each line before was full.
  for (size_t at = 0; at < text.size(); at += 78) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    if (end - at != 76) {
      ASSERT_EQ(end + 2, text.size()) << "only the last line may be short, not the one at " << at;
    }
  }

  platform::File file = platform::File::OpenForReading(path);
  testing::StringSink sink;
  ComposeBuffers buffers;
  ASSERT_EQ(WriteFileBase64(file, sink, buffers), FileEncodeResult::kDone);
  EXPECT_EQ(sink.Bytes(), text);
  EXPECT_GT(sink.Writes().size(), 1u) << "a large file is handed on in pieces";
}

TEST(EncodeFileBase64, FailsOnAFileItCannotReadAndKeepsTheText) {
  testing::TempFolder folder;
  // The second path is the folder itself: it exists, but it cannot be read as a file.
  for (const std::string& path : {folder.File("missing"), folder.Path()}) {
    std::string text = "kept";
    EXPECT_EQ(EncodeFileBase64(path, text), FileEncodeResult::kReadFailed) << path;
    // On failure the caller's text must stay untouched, with neither a cleared string nor a
    // partial encoding in it.
    EXPECT_EQ(text, "kept") << path;
  }
}

}  // namespace
}  // namespace letterdove::compose
