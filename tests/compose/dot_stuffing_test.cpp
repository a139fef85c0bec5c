// Dot-stuffing of the data stream: every line that begins with "." gains one, whatever the
// writes look like, and the output goes on in large pieces.
#include "compose/dot_stuffing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compose/composed_message.h"
#include "compose/header_block.h"
#include "compose/message_reading.h"
#include "compose/string_sink.h"

namespace letterdove::compose {
namespace {

std::string Stuffed(std::string_view data, size_t write_size) {
  testing::StringSink out;
  DotStuffingSink stuffer(out);
  for (size_t at = 0; at < data.size(); at += write_size) {
    EXPECT_TRUE(stuffer.Write(data.substr(at, write_size)));
  }
  EXPECT_TRUE(stuffer.Flush());
  return out.Bytes();
}

TEST(DotStuffingSink, DoublesTheDotOfEveryLineThatBeginsWithOne) {
  struct Case {
    const char* name;
    const char* data;
    const char* want;
  } cases[] = {
      {"lone dot first", ".\r\nx\r\n", "..\r\nx\r\n"},
      {"dotted word first", ".hidden\r\n", "..hidden\r\n"},
      {"two dots", "..x\r\n", "...x\r\n"},
      {"dots in a row", "a\r\n.\r\n.\r\n.\r\nb\r\n", "a\r\n..\r\n..\r\n..\r\nb\r\n"},
      {"last line without end", "a\r\n.hidden", "a\r\n..hidden"},
      {"dot inside a line", "a.b\r\n x.\r\n", "a.b\r\n x.\r\n"},
      {"dot after a bare LF", "a\n.b", "a\n..b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    for (const size_t write_size : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
      EXPECT_EQ(Stuffed(c.data, write_size), c.want) << c.name << ", writes of " << write_size;
    }
  }
}

// Bytes a writer vouches for go on as they are (large ones without a copy), in order with the
// stuffed ones around them, and the line start they leave is known to the next write.
TEST(DotStuffingSink, PassesOnBytesWithoutLeadingDotsInOrder) {
  const std::string large(200000, 'q');
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::string>> writes;  // (vouched for, bytes)
    std::string want;
  };
  const Case cases[] = {
      {"small between stuffed", {{false, ".a\r\n"}, {true, "b=2E\r\n"}, {false, ".c"}},
       "..a\r\nb=2E\r\n..c"},
      {"large between stuffed", {{false, ".a\r\n"}, {true, large + "\r\n"}, {false, ".c"}},
       "..a\r\n" + large + "\r\n..c"},
      {"ending mid-line", {{true, "x\r\ny"}, {false, ".z\r\n.w"}}, "x\r\ny.z\r\n..w"},
  };
  for (const Case& c : cases) {
    testing::StringSink out;
    DotStuffingSink stuffer(out);
    for (const auto& [vouched, bytes] : c.writes) {
      ASSERT_TRUE(vouched ? stuffer.WriteWithoutLeadingDots(bytes) : stuffer.Write(bytes));
    }
    ASSERT_TRUE(stuffer.Flush());
    EXPECT_EQ(out.Bytes(), c.want) << c.name;
  }
}

TEST(DotStuffingSink, HandsOnLargePiecesAndStaysLinear) {
  // 8 MiB of short lines, every other one dotted: a search restarted per line would not finish.
  std::string data;
  while (data.size() < (8u << 20)) data += ".x\r\nline\r\n";
  testing::StringSink out;
  DotStuffingSink stuffer(out);
  for (size_t at = 0; at < data.size(); at += 100000) {
    ASSERT_TRUE(stuffer.Write(std::string_view(data).substr(at, 100000)));
  }
  ASSERT_TRUE(stuffer.Flush());
  EXPECT_EQ(testing::Unstuffed(out.Bytes()), data);
  ASSERT_FALSE(out.Writes().empty());
  for (size_t i = 0; i + 1 < out.Writes().size(); ++i) {
    EXPECT_GE(out.Writes()[i], kStuffedPieceBytes) << "piece " << i;
  }
}

TEST(DotStuffingSink, ReportsARefusingSink) {
  testing::RefusingSink refusing(0);
  DotStuffingSink stuffer(refusing);
  EXPECT_TRUE(stuffer.Write("small"));
  EXPECT_FALSE(stuffer.Flush());
  EXPECT_FALSE(stuffer.Write(std::string(1 << 20, 'x')));
}

// The whole data stream, header block and body with a text attachment, each with dotted lines
// at their start and end, written in pieces of every shape: what the server keeps after
// removing the stuffing is, line for line, the message as composed.
TEST(DotStuffingSink, ServerRecoversEveryLineOfAComposedMessage) {
  const std::string dotted = ".\r\n.hidden\r\n..x\r\n.\r\n.\r\nmiddle\r\n.\r\n.hidden\r\n..x";
  const std::vector<std::string> custom = {".X-Dotted: header"};
  MessageFields fields = testing::TypicalFields();
  fields.MailData = dotted;
  fields.Signature = ".signature";
  fields.CopyRight = "..notice";
  fields.HeaderList = custom;
  testing::AttachmentFiles files;
  files.Add("dots.txt", dotted + "\r\n");
  files.Add("dots2.txt", dotted);
  files.FillIn(fields);
  const std::string message = testing::ComposeMessage(fields);
  ASSERT_NE(message.find("name=\"dots.txt\"\r\nContent-Transfer-Encoding: 7bit"), std::string::npos);

  std::mt19937 random(7);
  for (const size_t write_size : {size_t{1}, size_t{5}, size_t{77}, size_t{0}}) {
    testing::StringSink out;
    DotStuffingSink stuffer(out);
    for (size_t at = 0; at < message.size();) {
      const size_t size = write_size != 0 ? write_size : random() % 40 + 1;
      ASSERT_TRUE(stuffer.Write(std::string_view(message).substr(at, size)));
      at += size;
    }
    ASSERT_TRUE(stuffer.Flush());
    const std::string& data = out.Bytes();
    EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos) << "the data would end early";
    EXPECT_EQ(testing::Unstuffed(data), message) << "writes of " << write_size;
  }
}

}  // namespace
}  // namespace letterdove::compose
