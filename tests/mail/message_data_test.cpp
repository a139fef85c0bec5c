// The data phase on a connection to the scripted peer: DATA and its 354, the stuffed message,
// the end marker, and the failures that leave the marker out.
#include "mail/message_data.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mail/fixed_clock.h"
#include "support/scripted_smtp_peer.h"
#include "support/temp_folder.h"

namespace letterdove::mail {
namespace {

using namespace std::chrono_literals;
using testing::OnLine;
using testing::ScriptedSmtpPeer;

const char kGoAhead[] = "354 go ahead\r\n";

// A message and the connection it goes on, under the names of the component's engine.
struct Mail {
  std::shared_ptr<const platform::Clock> Clock = std::make_shared<testing::FixedClock>();
  std::string MailData;
  std::vector<std::string> HeaderList;
  std::vector<platform::Attachment> Attachments;
  int32_t TimeOutSpan = 2;
  std::string ServerResponse;
  std::unique_ptr<platform::TcpConnection> MailSocket;
  // Handed to both the prepared message and SendMessageData; as a member it outlives the two of
  // them.
  compose::ComposeBuffers ComposeWork;
  std::string MessageID;

  // Copies the members into the message fields at the moment of the call, so a test sets them
  // beforehand. ConnectTo must have run first, because MailSocket is empty until then.
  bool Send() {
    compose::MessageFields fields;
    fields.FromAddress = "sender@example.test";
    fields.RecipientAddress = "to@example.test";
    fields.Subject = "Dots";
    fields.PriorityText = "Normal";
    fields.Sensitivity = "Normal";
    fields.CharSet = "us-ascii";
    fields.MailData = MailData;
    fields.HeaderList = HeaderList;
    fields.Attachments = Attachments;
    // The connection borrows the socket by raw pointer and Mail stays its owner, so a test can
    // still close it after Send returns. The server's reply is read from ServerResponse in the
    // same way.
    SmtpConnection connection(MailSocket.get(), *Clock, TimeOutSpan, ServerResponse);
    uint64_t bytes = 0;
    compose::PreparedMessage message(fields, compose::StampMessage(*Clock, fields.FromAddress),
                                     ComposeWork);
    return SendMessageData(connection, message, {}, 0, ComposeWork, MessageID, bytes);
  }
};

// Returns void because ASSERT_TRUE leaves the function without a value.
void ConnectTo(Mail& engine, ScriptedSmtpPeer& peer) {
  engine.MailSocket = platform::PosixSocketLayer()->CreateConnection(engine.Clock);
  ASSERT_TRUE(engine.MailSocket->Connect("127.0.0.1", peer.Port(),
                                         std::chrono::steady_clock::now() + 5s));
}

// RFC 5321 section 4.5.2, the receiving side: a leading dot of a line is removed.
std::string Unstuffed(const std::string& data) {
  std::string out;
  // Starts as true so that a dot in the very first byte counts as leading too.
  bool line_start = true;
  for (size_t i = 0; i < data.size(); ++i) {
    // Drops one dot per line at most: the dropped dot is not a line feed, so line_start turns
    // false and a second dot is kept. "..two" becomes ".two", and "a.b" is unchanged.
    if (!(line_start && data[i] == '.')) out += data[i];
    line_start = data[i] == '\n';
  }
  return out;
}

TEST(SendMessageData, SendsTheStuffedMessageAndTheEndMarker) {
  ScriptedSmtpPeer peer({OnLine(kGoAhead)});
  Mail engine;
  ConnectTo(engine, peer);
  // Covers a dot on the first line, a line that is only a dot, a line already starting with two
  // dots, and a last line with a dot but no line break.
  const std::string text = ".first\r\n.\r\n..two\r\nmiddle\r\n.\r\n.last";
  engine.MailData = text;
  engine.HeaderList = {".X-Dotted: yes"};
  EXPECT_TRUE(engine.Send());
  EXPECT_EQ(engine.ServerResponse, kGoAhead);
  engine.MailSocket->Close();
  const std::string received = peer.Received();
  ASSERT_TRUE(received.starts_with("DATA\r\n")) << received;
  ASSERT_TRUE(received.ends_with("\r\n.\r\n")) << received;
  // Cuts the 6 bytes of "DATA" with its line break and the 5 of the end marker. The marker's first
  // line break also ends the last text line, so the data stops right after "..last".
  const std::string data = received.substr(6, received.size() - 6 - 5);
  // Only the end marker may end the data.
  EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos) << data;
  // Every line that starts with a dot gains exactly one, so "..two" travels as "...two" while
  // "middle" is untouched.
  EXPECT_NE(data.find("\r\n..first\r\n..\r\n...two\r\nmiddle\r\n..\r\n..last"),
            std::string::npos)
      << data;
  EXPECT_NE(Unstuffed(data).find("\r\n" + text), std::string::npos);
  EXPECT_NE(data.find("\r\n..X-Dotted: yes\r\n"), std::string::npos) << data;
}

// Without the marker the server has not been given a complete message, so a failed send cannot be
// delivered as a shortened mail.
TEST(SendMessageData, FailuresLeaveTheEndMarkerOut) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    std::string reply;
    std::string attachment;  // a path that cannot be read, or none
  };
  const Case cases[] = {
      {"DATA refused", "451 try later\r\n", ""},
      {"DATA unanswered", "", ""},
      {"unreadable attachment", kGoAhead, folder.File("missing.pdf")},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer peer({OnLine(c.reply)});
    Mail engine;
    ConnectTo(engine, peer);
    // Shorter than the default, because the unanswered case has to wait for the time-out to pass.
    engine.TimeOutSpan = 1;
    engine.MailData = "text";
    if (!c.attachment.empty()) engine.Attachments.push_back({c.attachment, "missing.pdf", "pdf"});
    EXPECT_FALSE(engine.Send()) << c.name;
    engine.MailSocket->Close();
    const std::string received = peer.Received();
    EXPECT_TRUE(received.starts_with("DATA\r\n")) << c.name;
    EXPECT_FALSE(received.ends_with("\r\n.\r\n")) << c.name << ": " << received;
    // Without a 354 nothing may follow the command. The attachment case did get its 354, so part
    // of the message may have gone out, and only the missing marker is checked there.
    if (c.attachment.empty()) {
      EXPECT_EQ(received, "DATA\r\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace letterdove::mail
