// Whole replies and every command's line on a real connection to the scripted peer.
#include "mail/smtp_connection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/host_name.h"
#include "support/scripted_smtp_peer.h"

namespace letterdove::mail {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedSmtpPeer;
using testing::PeerStep;
using testing::Say;

// What a connection runs on, under the names of the component's engine.
struct Client {
  // In seconds. Tests that wait for silence lower it to keep their run short.
  int32_t TimeOutSpan = 180;
  // The connection writes each reply here, so a test reads it from the Client after the call.
  std::string ServerResponse;
  std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>();
  // Null until ConnectTo. The tests without a connection pass that null on purpose and expect
  // failed calls.
  std::unique_ptr<platform::TcpConnection> MailSocket;

  // Builds a new object on each call. The socket and the last reply live in the Client, so calls
  // made through different objects continue the same dialogue.
  SmtpConnection Connection() {
    return SmtpConnection(MailSocket.get(), *clock, TimeOutSpan, ServerResponse);
  }
};

// A client whose MailSocket is connected to `peer`.
void ConnectTo(Client& engine, ScriptedSmtpPeer& peer) {
  engine.MailSocket = platform::PosixSocketLayer()->CreateConnection(engine.clock);
  // An ASSERT leaves this function alone, not the test that called it.
  ASSERT_TRUE(engine.MailSocket->Connect("127.0.0.1", peer.Port(),
                                         std::chrono::steady_clock::now() + 5s));
}

TEST(ReadReply, AssemblesWholeRepliesAndReadsTheirCode) {
  // Lines of 66 bytes, each marked as continued, are added until the text is over the limit. The
  // closing "250 end" makes it a complete reply, so its size is the sole reason to refuse it.
  const std::string oversized = [] {
    std::string text;
    while (text.size() <= kMaxReplyBytes) text += "250-" + std::string(60, 'x') + "\r\n";
    return text + "250 end\r\n";
  }();
  // The code is the number read from the first three characters: " 250 OK" gives 25, "OK" gives 0.
  // A line with "-" after the code announces another, and a line too short to have a fourth
  // character counts as the last. A close by the peer ends the reply with what has arrived.
  struct Case {
    const char* name;
    PeerStep step;
    int32_t code;
    std::string response;
  };
  const Case cases[] = {
      {"single line", Say("250 OK\r\n"), 250, "250 OK\r\n"},
      {"multi-line in one segment", Say("220-first\r\n220 second\r\n"), 220,
       "220-first\r\n220 second\r\n"},
      {"multi-line split across segments with a pause",
       Say("").InPieces({"220-first\r\n", "220 second\r\n"}, 300ms), 220,
       "220-first\r\n220 second\r\n"},
      {"split inside a line", Say("").InPieces({"220-fi", "rst\r\n22", "0 sec", "ond\r\n"}, 150ms),
       220, "220-first\r\n220 second\r\n"},
      {"split inside the line end", Say("").InPieces({"250 OK\r", "\n"}, 150ms), 250,
       "250 OK\r\n"},
      {"leading blank gives 25", Say(" 250 OK\r\n"), 25, " 250 OK\r\n"},
      {"short line is a last line", Say("25\r\n"), 25, "25\r\n"},
      {"closed after a piece", Say("25").ThenClose(), 25, "25"},
      {"closed mid-reply keeps what arrived", Say("220-first\r\n").ThenClose(), 220,
       "220-first\r\n"},
      {"closed at once", testing::CloseConnection(), 0, ""},
      {"no digits", Say("OK\r\n"), 0, "OK\r\n"},
      {"oversized", Say(oversized), 0, ""},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer peer({c.step});
    Client engine;
    // Three seconds is well above the longest pauses in the table, so no row ends by its time-out.
    engine.TimeOutSpan = 3;
    // An old text makes it visible that the response is replaced on failure too: the oversized
    // reply leaves it empty, not "previous".
    engine.ServerResponse = "previous";
    ConnectTo(engine, peer);
    const int32_t code = engine.Connection().ReadReply();
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(engine.ServerResponse, c.response) << c.name;
  }
}

TEST(ReadReply, SilencePastTimeOutSpanIsAFailedReceive) {
  ScriptedSmtpPeer peer({});
  Client engine;
  engine.TimeOutSpan = 1;
  engine.ServerResponse = "previous";
  ConnectTo(engine, peer);
  // Timing starts once connected. The wait has to last the full second of TimeOutSpan and end
  // before a second one has passed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.Connection().ReadReply(), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(engine.ServerResponse, "");
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 2s);
}

TEST(ReadReply, AnIncompleteReplyIsBoundedByTimeOutSpanAsAWhole) {
  // Each piece arrives well within the time-out; the reply as a whole does not.
  ScriptedSmtpPeer peer({Say("").InPieces({"220-a\r\n", "220-b\r\n", "220-c\r\n"}, 600ms)});
  Client engine;
  engine.TimeOutSpan = 1;
  ConnectTo(engine, peer);
  EXPECT_EQ(engine.Connection().ReadReply(), 0);
  // The lines that did arrive are dropped on a time-out, whereas a peer that closes in mid-reply
  // leaves them in the response.
  EXPECT_EQ(engine.ServerResponse, "");
}

TEST(ReadReply, WithoutAConnectionIsAFailedReceive) {
  Client engine;
  engine.ServerResponse = "previous";
  EXPECT_EQ(engine.Connection().ReadReply(), 0);
  EXPECT_EQ(engine.ServerResponse, "");
}

// CR and LF are taken out of an argument and the rest is kept, so "client.example\r\nRSET" goes
// out as the single line "HELO client.exampleRSET" and cannot carry a second command.
TEST(CommandLines, AreSentWholeWithoutLineBreaksInTheirArguments) {
  // Over 5000 bytes, to show that a long address is sent without being cut.
  const std::string long_address = std::string(5000, 'a') + "@example.test";
  ScriptedSmtpPeer peer({});
  Client engine;
  ConnectTo(engine, peer);
  EXPECT_TRUE(engine.Connection().Helo("client.example\r\nRSET"));
  EXPECT_TRUE(engine.Connection().MailFrom("a@b\r\n.\r\nc"));
  EXPECT_TRUE(engine.Connection().RcptTo(""));
  EXPECT_TRUE(engine.Connection().RcptTo("x\ry\nz@d"));
  EXPECT_TRUE(engine.Connection().MailFrom(long_address));
  EXPECT_TRUE(engine.Connection().RcptTo(long_address));
  EXPECT_TRUE(engine.Connection().Data());
  // The end mark brings its own CR LF in front, which is why the expected text has "DATA\r\n"
  // followed by "\r\n.\r\n" although no message was sent.
  EXPECT_TRUE(engine.Connection().EndOfData());
  EXPECT_TRUE(engine.Connection().Quit());
  // Closing ends the stream, so nothing can follow the QUIT line when the texts are compared.
  engine.MailSocket->Close();
  EXPECT_EQ(peer.Received(),
            "HELO client.exampleRSET\r\n"
            "MAIL FROM:<a@b.c>\r\n"
            "RCPT TO:<>\r\n"
            "RCPT TO:<xyz@d>\r\n"
            "MAIL FROM:<" + long_address + ">\r\n"
            "RCPT TO:<" + long_address + ">\r\n"
            "DATA\r\n\r\n.\r\nQUIT\r\n");
}

TEST(CommandLines, FailedSendsAreReported) {
  Client engine;  // no connection at all
  EXPECT_FALSE(engine.Connection().Helo("h"));
  EXPECT_FALSE(engine.Connection().MailFrom("a@b"));
  EXPECT_FALSE(engine.Connection().RcptTo("a@b"));
  EXPECT_FALSE(engine.Connection().Data());
  EXPECT_FALSE(engine.Connection().EndOfData());
  EXPECT_FALSE(engine.Connection().Quit());

  // A peer that closed: the send fails with EPIPE or ECONNRESET and no signal is raised.
  ScriptedSmtpPeer peer({testing::CloseConnection()});
  ConnectTo(engine, peer);
  peer.Received();
  const std::string big(1 << 20, 'x');
  bool failed = false;
  // The first sends after the peer's close may still succeed, because the system buffers the bytes
  // before it learns of the reset. Up to 20 sends of 1 MiB give the failure time to appear.
  for (int i = 0; i < 20 && !failed; ++i) failed = !engine.Connection().Send(big);
  EXPECT_TRUE(failed);
}

TEST(LocalHeloName, IsTheQualifiedHostNameOrTheLocalAddressLiteral) {
  ScriptedSmtpPeer peer({});
  Client engine;
  ConnectTo(engine, peer);
  const std::string name = LocalHeloName(*engine.MailSocket);
  const std::string host = platform::QualifiedHostName();
  // A host name without a dot is not qualified, so the connection's own address in brackets takes
  // its place. The expected value depends on the machine, hence the two branches.
  if (host.find('.') != std::string::npos) {
    EXPECT_EQ(name, host);
  } else {
    EXPECT_EQ(name, "[127.0.0.1]");
  }
}

}  // namespace
}  // namespace letterdove::mail
