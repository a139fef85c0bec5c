// SendMail as a program calls it: the checks, then the session against the scripted peer.
#include <gtest/gtest.h>

#include <chrono>

#include "letterdove/letterdove.h"
#include "support/scripted_smtp_peer.h"

namespace letterdove {
namespace {

TEST(SendMail, ChecksThenSendsToEveryEnvelopeRecipient) {
  // The script answers three RCPT TO commands, one each for To, CC and bCC.
  testing::ScriptedSmtpPeer peer(testing::AcceptingScript(3));
  CLetterdove mailer;
  // Ports above 32767 are put as their 16-bit two's complement.
  mailer.put_Port(static_cast<int16_t>(peer.Port()));
  mailer.put_CC("cc@example.test");
  mailer.put_bCC("hidden@example.test");
  const int32_t result = mailer.SendMail("127.0.0.1", "to@example.test", "To", "me@example.test",
                                         "Me", "Subject", "Text", "", "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(mailer.get_ServerResponse(), "250 2.0.0 Ok: queued\r\n");
  const std::string received = peer.Received();
  // The envelope names the recipients in the order To, CC, bCC, one command for each, with DATA
  // directly after the last.
  EXPECT_NE(received.find("MAIL FROM:<me@example.test>\r\nRCPT TO:<to@example.test>\r\n"
                          "RCPT TO:<cc@example.test>\r\nRCPT TO:<hidden@example.test>\r\nDATA\r\n"),
            std::string::npos)
      << received;
  EXPECT_TRUE(received.ends_with("\r\n.\r\nQUIT\r\n")) << received;
  // The search starts at DATA, so it covers the message alone: the bCC address belongs in the
  // envelope and must not show in the headers.
  EXPECT_EQ(received.find("hidden@example.test", received.find("DATA\r\n")), std::string::npos);
}

// Each call fails on a different check: no recipient, a list of empty entries, a NUL in the
// sender, and a bad address in the reply list.
TEST(SendMail, AFailedCheckNeverConnects) {
  testing::ScriptedSmtpPeer peer({});
  CLetterdove mailer;
  mailer.put_Port(static_cast<int16_t>(peer.Port()));
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "", "", "me@example.test", "", "", "", "", ""), 1);
  EXPECT_EQ(mailer.SendMail("127.0.0.1", ",;", "", "me@example.test", "", "", "", "", ""), 1);
  // The length of 6 keeps the NUL and what follows it in the string.
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "to@example.test", "", std::string("me\0@x", 6), "", "",
                            "", "", ""),
            14);
  mailer.put_ReplyAddress("reply@example.test, <forged@x>");
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "to@example.test", "", "me@example.test", "", "", "", "",
                            ""),
            14);
  // Waiting 300 ms gives a connection that was made by mistake time to arrive before the test
  // concludes that there was none.
  EXPECT_FALSE(peer.Accepted(std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace letterdove
