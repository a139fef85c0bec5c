// DKIM: the relaxed canonical forms, the signature field's layout and the two composing passes.
#include "compose/dkim_signer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compose/base64.h"
#include "compose/composed_message.h"
#include "compose/dkim_canonical.h"
#include "compose/message_reading.h"
#include "compose/signed_message.h"
#include "compose/string_sink.h"

namespace letterdove::compose {
namespace {

// Plain SHA-256 with no canonicalization, so the expected side of a comparison does not depend on
// the code under test.
platform::Sha256Digest DigestOf(std::string_view bytes) {
  platform::Sha256 sha;
  sha.Update(bytes);
  platform::Sha256Digest digest{};
  EXPECT_TRUE(sha.Finish(digest));
  return digest;
}

// Feeds the body in cuts of `piece` bytes, the last one shorter if need be. `piece` must be at
// least 1, or the loop would not advance. An empty body leads to no Feed call at all, just Finish.
platform::Sha256Digest BodyHashOf(std::string_view body, size_t piece) {
  RelaxedBodyHash hash;
  for (size_t at = 0; at < body.size(); at += piece) hash.Feed(body.substr(at, piece));
  platform::Sha256Digest digest{};
  EXPECT_TRUE(hash.Finish(digest));
  return digest;
}

TEST(RelaxedBodyHash, HashesTheCanonicalFormHoweverTheBodyIsCut) {
  struct Case {
    const char* name;
    std::string body;
    std::string canonical;
  } cases[] = {
      {"RFC 6376 section 3.4.6", " C \r\nD \t E\r\n\r\n\r\n", " C\r\nD E\r\n"},
      {"blank runs become one SP", "a  \t b\r\n", "a b\r\n"},
      {"blanks at a line's end go", "a \t\r\nb\r\n", "a\r\nb\r\n"},
      {"inner empty lines stay", "a\r\n\r\n \r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
      {"empty and blank lines at the end go", "a\r\n\r\n \r\n\t\r\n", "a\r\n"},
      {"a last line without CR LF gets one", "a  ", "a\r\n"},
      {"empty body", "", ""},
      {"only empty lines", "\r\n\r\n", ""},
      {"bare CR and LF are text", "a\rb\nc \r d\r\n", "a\rb\nc \r d\r\n"},
      {"a CR at the very end", "a\r", "a\r\r\n"},
      {"long base64 lines", std::string(76, 'Q') + "\r\n" + std::string(40, 'w') + "==\r\n\r\n",
       std::string(76, 'Q') + "\r\n" + std::string(40, 'w') + "==\r\n"},
  };
  for (const Case& c : cases) {
    const platform::Sha256Digest want = DigestOf(c.canonical);
    // Small pieces split every CR LF and blank run across two Feed calls, so the hash has to carry
    // its state between them. The last rounds hand over the whole body at once.
    for (size_t piece = 1; piece <= c.body.size() + 1; ++piece) {
      EXPECT_EQ(BodyHashOf(c.body, piece), want) << c.name << ", pieces of " << piece;
    }
  }
  // A body larger than the hash buffer, in pieces of every kind of size.
  std::string large;
  // Makes about 500 KB, so even the pieces of 100000 bytes take several calls. In each line the
  // double blank and the tab shrink to one SP and the blank before CR LF goes.
  for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i) + "  with\tblanks \r\n";
  std::string canonical;
  for (int i = 0; i < 20000; ++i) canonical += "line " + std::to_string(i) + " with blanks\r\n";
  for (const size_t piece : {size_t{7}, size_t{4096}, size_t{100000}, large.size()}) {
    EXPECT_EQ(BodyHashOf(large, piece), DigestOf(canonical)) << piece;
  }
}

TEST(RelaxedHeaderField, LowerCaseNameUnfoldedValue) {
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      {"A: X", "a:X"},  // RFC 6376 section 3.4.6
      {"B : Y\t\r\n\tZ  ", "b:Y Z"},
      {"Subject:  two   blanks ", "subject:two blanks"},
      {"X-Empty:", "x-empty:"},
      {"DKIM-Signature: v=1; h=from:\r\n to;\r\n b=", "dkim-signature:v=1; h=from: to; b="},
  };
  for (const Case& c : cases) EXPECT_EQ(RelaxedHeaderField(c.field), c.want) << c.field;
}

// An Ed25519 key made with the openssl command, as users make theirs.
class SignedMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.File("ed.pem");
    const std::string command = "openssl genpkey -algorithm ed25519 -out '" + path_ + "' 2>/dev/null";
    // A non-zero exit status skips the test instead of failing it, so the suite still runs where
    // no such key can be made.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "the openssl command is missing";
    // The blanks around domain, selector and path must be trimmed: the signature test expects
    // d=example.org and s=ed without them.
    ASSERT_TRUE(LoadDkimKeys(" example.org ", " ed ", " " + path_ + " ", keys_));
    ASSERT_EQ(keys_.size(), 1u);
  }

  testing::TempFolder folder_;
  std::string path_;
  std::vector<DkimKey> keys_;
};

TEST_F(SignedMessage, SignatureFirstThenTheSameMessageAsUnsigned) {
  const std::vector<std::string> custom = {"X-Campaign: Spring", "X-Order: 1234"};
  MessageFields fields = testing::TypicalFields();
  fields.HeaderList = custom;
  fields.ReplyAddress = "orders@example.org";
  testing::AttachmentFiles files;
  // Blanks at a line's end and empty lines at the end of an attachment are what body
  // canonicalization changes, so they are sent through the real composer here.
  files.Add("notes.txt", "line one  \r\n\r\n\r\n");
  files.Add("a.pdf", std::string(100000, '\x01'));
  files.FillIn(fields);

  testing::StringSink sink;
  ComposeBuffers buffers;
  testing::NumberedBoundaries boundaries;
  ASSERT_EQ(WriteSignedMessage(fields, testing::FixedStamp(), keys_, 1798200245, sink, buffers,
                               boundaries),
            BodyResult::kWritten);
  const std::string& signed_message = sink.Bytes();
  // The signature field ends where the From line starts. The search cannot stop inside the field,
  // whose h= list writes "from" in lower case. Taking end + 2 bytes leaves the field its own CR
  // LF.
  const size_t end = signed_message.find("\r\nFrom:");
  ASSERT_NE(end, std::string::npos);
  const std::string field = signed_message.substr(0, end + 2);
  // The second pass repeats the first's boundaries: the message after the field is the one
  // composed unsigned.
  const std::string unsigned_message = testing::ComposeMessage(fields);
  EXPECT_EQ(signed_message.substr(end + 2), unsigned_message);

  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(field.rfind("DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed; "
                        "d=example.org; s=ed;\r\n t=1798200245; h=",
                        0),
            0u)
      << field;
  std::string unfolded;
  // Takes the field apart at each CR LF and joins the lines without it. The blank that begins a
  // continuation line stays in `unfolded` until the next loop drops it.
  for (size_t start = 0, line_end; (line_end = field.find("\r\n", start)) != std::string::npos;
       start = line_end + 2) {
    const std::string line = field.substr(start, line_end - start);
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_NE(line.back(), ' ') << line;
    unfolded += line;
  }
  // Folds fall only where blanks mean nothing: within h= after a ':' and within b=.
  std::string tags;
  for (const char c : unfolded) {
    if (c != ' ') tags += c;
  }
  // "from" is listed once more than the message has From fields, so adding a second From on the
  // way breaks the signature.
  EXPECT_NE(tags.find(";h=from:to:subject:date:message-id:mime-version:content-type:"
                      "reply-to:x-campaign:x-order:from;"),
            std::string::npos)
      << unfolded;
  // The body starts 4 bytes past the beginning of the first empty line's CR LF CR LF. Its hash is
  // worked out again from the unsigned message and must equal the one announced in bh=.
  const platform::Sha256Digest body_hash =
      BodyHashOf(unsigned_message.substr(unsigned_message.find("\r\n\r\n") + 4), 4096);
  EXPECT_NE(tags.find(";bh=" + Base64Encode(body_hash.data(), body_hash.size()) + ";b="),
            std::string::npos)
      << unfolded;
  // Base64 turns each started group of 3 bytes into 4 characters: 64 bytes make 22 groups, hence
  // 88. The search for ";b=" cannot hit ";bh=", and b= has to be the last tag for the count to
  // hold.
  EXPECT_EQ(tags.substr(tags.rfind(";b=") + 3).size(), 88u) << "64 bytes in base64";
}

// The signature field precedes the body but contains its hash, so the body has to be read before
// anything goes out. A file that was never created must therefore show up while the sink is still
// empty, and no half message is left behind.
TEST_F(SignedMessage, AnUnreadableAttachmentWritesNothing) {
  MessageFields fields = testing::TypicalFields();
  testing::AttachmentFiles files;
  files.AddPath("gone.pdf", folder_.File("gone.pdf"));
  files.FillIn(fields);
  testing::StringSink sink;
  ComposeBuffers buffers;
  testing::NumberedBoundaries boundaries;
  EXPECT_EQ(WriteSignedMessage(fields, testing::FixedStamp(), keys_, 0, sink, buffers, boundaries),
            BodyResult::kAttachmentUnreadable);
  EXPECT_EQ(sink.Bytes(), "");
}

}  // namespace
}  // namespace letterdove::compose
