// The header block's lines, their conditions and order, and the Date and Message-ID stamp.
#include "compose/header_block.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "compose/composed_message.h"
#include "compose/fixed_clock.h"
#include "compose/message_reading.h"
#include "platform/host_name.h"

namespace letterdove::compose {
namespace {

// The stamp and the boundary are fixed, so a block can be compared byte for byte with its golden
// file.
const MessageStamp kStamp = testing::FixedStamp();
const std::string kBoundary = testing::NumberedBoundary(1);

MessageFields Defaults() {
  MessageFields fields = testing::TypicalFields();
  fields.MailData = "";
  return fields;
}

// ReplyAddress set after a custom Reply-To wins: one Reply-To goes out, the property's.
TEST(BuildHeaderBlock, WritesOneReplyToWhenThePropertyIsSetAfterACustomOne) {
  MessageFields fields = Defaults();
  const std::vector<std::string> custom = {"Reply-To: custom@example.org", "X-Tag: a"};
  fields.HeaderList = custom;
  // Counts only fields that start a line after a CR LF, so the words "Reply-To:" inside another
  // value do not add to the number.
  const auto count = [](const std::string& block) {
    size_t n = 0;
    for (size_t at = block.find("\r\nReply-To:"); at != std::string::npos;
         at = block.find("\r\nReply-To:", at + 1)) {
      ++n;
    }
    return n;
  };
  std::string block = BuildHeaderBlock(fields, {"date", "<id@x>"}, kBoundary);
  EXPECT_EQ(count(block), 1u);
  EXPECT_NE(block.find("Reply-To: custom@example.org"), std::string::npos);
  // The custom line is still in HeaderList. It is left out while the block is built, and the other
  // custom lines, such as X-Tag, have to survive that.
  fields.ReplyAddress = "orders@example.org";
  block = BuildHeaderBlock(fields, {"date", "<id@x>"}, kBoundary);
  EXPECT_EQ(count(block), 1u) << block;
  EXPECT_EQ(block.find("custom@example.org"), std::string::npos) << block;
  EXPECT_NE(block.find("X-Tag: a"), std::string::npos);
}

TEST(BuildHeaderBlock, MatchesGoldenBlocks) {
  // These lines try a value with a blank at its end, two names that differ only in case, and a
  // value of nothing but blanks.
  const std::vector<std::string> custom = {"X-Campaign: Spring ", "X-Tag: b", "x-tag: c",
                                           "X-Empty:  "};
  const std::vector<platform::Attachment> one_file = {{"/tmp/a.pdf", "a.pdf", "pdf"}};
  struct Case {
    const char* golden;
    // Each function changes a fresh copy of the defaults, so a case lists only what differs and
    // leaves nothing behind for the next one.
    std::function<void(MessageFields&)> set;
  } cases[] = {
      {"header_defaults.txt", [](MessageFields&) {}},
      {"header_cc_reply_expiry_receipt.txt",
       [](MessageFields& f) {
         f.CC = "bob@example.net,carl@example.net";
         f.ReplyAddress = "orders@example.org";
         f.ExpiryDateTime = "Wed, 30 Dec 2026 00:00:00 +0100";
         f.RequestReadReceipt = -1;
         // The fields are filled directly, without the property put that keeps number and word
         // together, so both have to be set here.
         f.Priority = 1;
         f.PriorityText = "Highest";
       }},
      {"header_custom_lines_with_attachment.txt",
       [&](MessageFields& f) {
         f.HeaderList = custom;
         f.ReplyAddress = "orders@example.org";
         f.Attachments = one_file;
       }},
      {"header_no_names_no_subject.txt",
       [](MessageFields& f) {
         f.FromName = "";
         f.RecipientName = "";
         f.RecipientAddress = "ann@example.net,bob@example.net";
         f.CC = "carl@example.net";
         f.Subject = "";
         f.Sensitivity = "";
         f.RequestReadReceipt = 1;
       }},
      {"header_cc_only_international.txt",
       [](MessageFields& f) {
         f.RecipientName = "";
         // This recipient list has a separator but no address, and the CC list below has an empty
         // entry between its two semicolons.
         f.RecipientAddress = " , ";
         f.CC = "bob@example.net;;carl@example.net";
         f.FromName = "Caf\xc3\xa9 \"M\xc3\xbcller\"";
         // The literal is split after \x9f because the "e" that follows is a hex digit and would
         // otherwise be read as part of the escape.
         f.Subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, und eine Zeile, die so lang ist, dass sie gefaltet werden muss";
         f.Sensitivity = "Vertraulich";
         // The explicit length carries the text past its embedded NUL. The string is static so
         // that its bytes outlive this function, as the block is built after it has returned.
         static const std::string expiry("Wed,\0 30 Dec 2026", 18);
         f.ExpiryDateTime = expiry;
         f.RequestReadReceipt = 1;
       }},
      {"header_line_breaks_left_out.txt",
       [](MessageFields& f) {
         // Line breaks come as CR LF, a lone LF and a lone CR, inside a value and at its end. If
         // one got through, the text after it would become a header field of its own, here a Bcc.
         f.FromName = "Web\r\nBcc: victim@example.com";
         f.Subject = "Hello\nX-Injected: 1";
         f.ReplyAddress = "a@example.org\r";
         f.Sensitivity = "Private\r\n\r\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    MessageFields fields = Defaults();
    c.set(fields);
    testing::ExpectGolden(c.golden, BuildHeaderBlock(fields, kStamp, kBoundary));
  }
}

TEST(BuildHeaderBlock, CustomLinesKeepTheirLineEvenWithLineBreaks) {
  const std::vector<std::string> custom = {"X-A: one\r\nX-Forged: two", "X-B: three"};
  MessageFields fields = Defaults();
  fields.HeaderList = custom;
  const std::string block = BuildHeaderBlock(fields, kStamp, kBoundary);
  // Only the CR LF is dropped, so "one" and "X-Forged" run together on a single line. The expected
  // text also pins the order: custom lines follow the boundary and come before X-Mailer.
  EXPECT_NE(block.find("boundary=\"" + kBoundary + "\"\r\nX-A: oneX-Forged: two\r\n"
                       "X-B: three\r\nX-Mailer: Zentrovale Mailer 1.2a\r\n"),
            std::string::npos)
      << block;
}

TEST(StampMessage, WritesLocalTimeWithItsOffset) {
  struct Case {
    const char* name;
    platform::CalendarTime local;
    const char* want;
  } cases[] = {
      {"east of UTC", {2026, 12, 22, 2, 13, 4, 5, 0, 60}, "Tue, 22 Dec 2026 13:04:05 +0100"},
      {"west with half hours", {2027, 1, 3, 0, 0, 0, 9, 999, -210}, "Sun, 3 Jan 2027 00:00:09 -0330"},
      {"UTC", {2026, 6, 1, 1, 23, 59, 59, 0, 0}, "Mon, 1 Jun 2026 23:59:59 +0000"},
  };
  for (const Case& c : cases) {
    const testing::FixedClock clock(c.local);
    EXPECT_EQ(StampMessage(clock, "a@example.org").Date, c.want) << c.name;
  }
}

TEST(StampMessage, MessageIdIsUniqueAndNamesTheSendersDomain) {
  const testing::FixedClock clock({2026, 12, 22, 2, 13, 4, 5, 0, 60}, 1798200245);
  // The identifier is the clock's seconds, a dot, 32 hex digits and a domain. The one capture
  // group takes the domain, which the loop compares with the expected one.
  const std::regex form(R"(<1798200245\.[0-9a-f]{32}@([A-Za-z0-9.-]+)>)");
  std::string host = platform::LocalHostName();
  // The expected fallback follows the machine's own name, or "localhost" if that name has
  // characters outside the pattern, so the test passes on any host.
  if (!std::regex_match(host, std::regex("[A-Za-z0-9.-]+"))) host = "localhost";
  struct Case {
    const char* name;
    const char* from;
    std::string want_domain;
  } cases[] = {
      {"plain address", "shop@mail.example.org", "mail.example.org"},
      {"last at sign counts", "\"a@b\"@example.org", "example.org"},
      {"address literal", "shop@[192.0.2.1]", host},
      {"no at sign", "shop", host},
      {"empty domain", "shop@", host},
  };
  for (const Case& c : cases) {
    const std::string id = StampMessage(clock, c.from).MessageId;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(id, match, form)) << c.name << ": " << id;
    EXPECT_EQ(match[1].str(), c.want_domain) << c.name;
  }
  // Clock and sender are the same in both calls, so only the 32 hex digits can make the difference
  // and they must be new for each message.
  EXPECT_NE(StampMessage(clock, "a@example.org").MessageId,
            StampMessage(clock, "a@example.org").MessageId)
      << "two messages in the same second need different identifiers";
}

}  // namespace
}  // namespace letterdove::compose
