// The prepared message: the size it announces before a byte is written is the size it writes,
// signed or not, and a file that changes after it was laid out cannot slip out other than laid
// out.
#include "compose/message_composer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compose/composed_message.h"
#include "compose/signed_message.h"
#include "compose/string_sink.h"

namespace letterdove::compose {
namespace {

constexpr int64_t kSigningTime = 1798200245;

std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// A clean text of exactly `size` bytes in lines of CR LF; with `dots` its lines begin with one.
std::string TextOf(size_t size, bool dots) {
  std::string text;
  while (text.size() < size) text += dots ? ".line\r\n" : "line\r\n";
  text.resize(size);
  return text;
}

class PreparedMessageSize : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = folder_.File("ed.pem");
    const std::string command =
        "openssl genpkey -algorithm ed25519 -out '" + path + "' 2>/dev/null";
    have_key_ = std::system(command.c_str()) == 0 &&
                LoadDkimKeys("example.org", "ed", path, keys_) && keys_.size() == 1;
  }

  // The size announced before writing, and the bytes then written, signed with `keys`.
  std::pair<uint64_t, size_t> Measure(const MessageFields& fields,
                                      std::span<const DkimKey> keys) {
    ComposeBuffers buffers;
    testing::NumberedBoundaries boundaries;
    PreparedMessage message(fields, testing::FixedStamp(), buffers);
    EXPECT_EQ(message.Prepare(boundaries), BodyResult::kWritten);
    const uint64_t announced =
        message.Size().value_or(0) +
        SignatureFieldsSize(fields, testing::FixedStamp(), keys, kSigningTime);
    testing::StringSink sink;
    EXPECT_EQ(WriteMessageWithSignatures(message, keys, kSigningTime, sink), BodyResult::kWritten);
    return {announced, sink.Bytes().size()};
  }

  testing::TempFolder folder_;
  bool have_key_ = false;
  std::vector<DkimKey> keys_;
};

// Base64 lines of 57 bytes, files read in chunks of 57 * 512: the sizes around each edge, for
// each way a file goes (base64, a text as it is, a text that must go base64), with and
// without a signature, with and without an HTML part and a quoted-printable text.
TEST_F(PreparedMessageSize, TheAnnouncedSizeIsTheSizeWritten) {
  const size_t sizes[] = {0, 1, 2, 3, 4, 56, 57, 58, 113, 114, 115, 171,
                          kFileChunkBytes - 1, kFileChunkBytes, kFileChunkBytes + 1,
                          2 * kFileChunkBytes + 58};
  const std::string html = "<p>caf\xc3\xa9 " + std::string(200, 'x') + "</p>";
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e  \r\n.dot line\r\n" + std::string(90, 'y');
  for (const size_t size : sizes) {
    for (int variant = 0; variant < 4; ++variant) {
      MessageFields fields = testing::TypicalFields();
      if (variant % 2 == 1) {
        fields.HTMLBody = html;
        fields.MailData = text;
        fields.CharSet = "utf-8";
      }
      testing::AttachmentFiles files;
      files.Add("data.bin", Bytes(size, static_cast<unsigned>(size)));
      files.Add("plain.txt", TextOf(size, variant >= 2));
      files.Add("eight.txt", std::string(size, '\xe9'));
      files.FillIn(fields);
      const auto [announced, written] = Measure(fields, {});
      EXPECT_EQ(announced, written) << "size " << size << ", variant " << variant;
      if (!have_key_) continue;
      const auto [signed_announced, signed_written] = Measure(fields, keys_);
      EXPECT_EQ(signed_announced, signed_written)
          << "signed, size " << size << ", variant " << variant;
      EXPECT_GT(signed_written, written);
    }
  }
  if (!have_key_) GTEST_SKIP() << "no Ed25519 key (the openssl command is missing)";
}

// The files stay open from the layout to the last write: a file replaced under its name goes
// out as it was found, every time; one cut short in place fails the message.
TEST(PreparedMessage, FilesChangedAfterTheLayoutGoOutAsLaidOutOrNotAtAll) {
  MessageFields fields = testing::TypicalFields();
  testing::AttachmentFiles files;
  files.Add("a.bin", Bytes(5000, 7));
  files.Add("b.txt", TextOf(3000, false));
  files.FillIn(fields);
  ComposeBuffers buffers;
  testing::NumberedBoundaries boundaries;
  PreparedMessage message(fields, testing::FixedStamp(), buffers);
  ASSERT_EQ(message.Prepare(boundaries), BodyResult::kWritten);
  const uint64_t size = message.Size().value();
  const std::string before = testing::ComposeMessage(fields);

  // Replaced by rename, as editors and uploads replace files: the old bytes are still read.
  const std::string replacement = files.Folder().File("new.bin");
  testing::WriteFile(replacement, Bytes(90000, 9));
  ASSERT_EQ(std::rename(replacement.c_str(), fields.Attachments[0].path.c_str()), 0);
  for (int pass = 0; pass < 2; ++pass) {
    testing::StringSink sink;
    ASSERT_EQ(message.Write(sink), BodyResult::kWritten);
    EXPECT_EQ(sink.Bytes().size(), size);
    EXPECT_EQ(sink.Bytes(), before) << "pass " << pass;
  }

  // Cut short in place: fewer bytes than laid out is a failure, never a shorter part.
  testing::WriteFile(fields.Attachments[1].path, "line\r\n");
  testing::StringSink sink;
  EXPECT_EQ(message.Write(sink), BodyResult::kAttachmentUnreadable);

  // Let go, it is laid out anew from the files as they are now.
  message.Close();
  EXPECT_FALSE(message.Size().has_value());
  ASSERT_EQ(message.Prepare(boundaries), BodyResult::kWritten);
  testing::StringSink again;
  ASSERT_EQ(message.Write(again), BodyResult::kWritten);
  EXPECT_EQ(again.Bytes().size(), message.Size().value());
}

TEST(PreparedMessage, AnUnreadableFileIsTriedAgainAtTheNextPrepare) {
  MessageFields fields = testing::TypicalFields();
  testing::AttachmentFiles files;
  const std::string path = files.Folder().File("late.bin");
  files.AddPath("late.bin", path);
  files.FillIn(fields);
  ComposeBuffers buffers;
  PreparedMessage message(fields, testing::FixedStamp(), buffers);
  EXPECT_EQ(message.Prepare(), BodyResult::kAttachmentUnreadable);
  EXPECT_FALSE(message.Size().has_value());
  testing::StringSink nothing;
  EXPECT_EQ(message.Write(nothing), BodyResult::kSinkFailed);
  EXPECT_TRUE(nothing.Bytes().empty());
  testing::WriteFile(path, "now here");
  EXPECT_EQ(message.Prepare(), BodyResult::kWritten);
  testing::StringSink sink;
  EXPECT_EQ(message.Write(sink), BodyResult::kWritten);
  EXPECT_EQ(sink.Bytes().size(), message.Size().value());
}

}  // namespace
}  // namespace letterdove::compose
