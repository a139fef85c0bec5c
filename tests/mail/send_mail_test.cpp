// SendMail as a program calls it: the checks, then the session against the scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "letterdove/letterdove.h"
#include "support/scripted_smtp_peer.h"

namespace letterdove {
namespace {

// Three addresses reach the envelope from three places: the To argument, put_CC and put_bCC. The
// script is therefore asked for three recipients, and the expected text has the three RCPT TO
// lines in that order.
TEST(SendMail, ChecksThenSendsToEveryEnvelopeRecipient) {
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
  // The search starts at MAIL FROM because the greeting line before it depends on the name of the
  // machine running the test.
  EXPECT_NE(received.find("MAIL FROM:<me@example.test>\r\nRCPT TO:<to@example.test>\r\n"
                          "RCPT TO:<cc@example.test>\r\nRCPT TO:<hidden@example.test>\r\nDATA\r\n"),
            std::string::npos)
      << received;
  EXPECT_TRUE(received.ends_with("\r\n.\r\nQUIT\r\n")) << received;
  // The search for the bCC address begins at the DATA line, so its RCPT TO does not count; an
  // occurrence in the headers or body would disclose the hidden recipient.
  EXPECT_EQ(received.find("hidden@example.test", received.find("DATA\r\n")), std::string::npos);
}

TEST(SendMail, AFailedCheckNeverConnects) {
  // The script is empty because no dialogue is expected. The peer serves to give the mailer a real
  // port that it could reach if a check let the mail through.
  testing::ScriptedSmtpPeer peer({});
  CLetterdove mailer;
  mailer.put_Port(static_cast<int16_t>(peer.Port()));
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "", "", "me@example.test", "", "", "", "", ""), 1);
  // A list made of separators alone counts as no recipient and gives the same result as the empty
  // string above.
  EXPECT_EQ(mailer.SendMail("127.0.0.1", ",;", "", "me@example.test", "", "", "", "", ""), 1);
  // The length is passed so that the NUL stays inside the address; built from the bare literal,
  // the string would stop at "me".
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "to@example.test", "", std::string("me\0@x", 6), "", "",
                            "", "", ""),
            14);
  mailer.put_ReplyAddress("reply@example.test, <forged@x>");
  EXPECT_EQ(mailer.SendMail("127.0.0.1", "to@example.test", "", "me@example.test", "", "", "", "",
                            ""),
            14);
  EXPECT_FALSE(peer.Accepted(std::chrono::milliseconds(300)));
}

using testing::OnEndOfData;
using testing::OnLine;
using testing::PeerStep;
using testing::Say;

// A plain server greeting, its answer to EHLO, then accepting `recipients` recipients.
std::vector<PeerStep> EhloScript(const std::string& ehlo_reply, int recipients) {
  // The order of these first three steps matters to callers: index 0 is the greeting, 1 the answer
  // to EHLO and 2 the answer to MAIL FROM. A step for HELO must therefore go in at index 2.
  std::vector<PeerStep> script = {Say("220 dsn.test ESMTP\r\n"), OnLine(ehlo_reply),
                                  OnLine("250 2.1.0 Ok\r\n")};
  for (int i = 0; i < recipients; ++i) script.push_back(OnLine("250 2.1.5 Ok\r\n"));
  script.push_back(OnLine("354 go\r\n"));
  script.push_back(OnEndOfData("250 2.0.0 Ok: queued\r\n"));
  return script;
}

// Cuts after the first DATA line, 6 being the length of "DATA\r\n", so that the commands can be
// compared exactly without the message. The text must hold a DATA line.
std::string Dialogue(const std::string& received) {
  return received.substr(0, received.find("DATA\r\n") + 6);
}

// Sends one mail to `to` through `peer` with the DSN properties given; answers SendMail's result
// and the message's MessageID.
int32_t SendAsking(testing::ScriptedSmtpPeer& peer, const char* notify, const char* returned,
                   const std::string& to, std::string& message_id) {
  CLetterdove mailer;
  mailer.put_Port(static_cast<int16_t>(peer.Port()));
  // A fixed name makes the EHLO line the same on each machine, which the exact comparisons in the
  // callers need.
  mailer.put_HeloName("client.test");
  mailer.put_DsnNotify(notify);
  mailer.put_DsnReturn(returned);
  const int32_t result =
      mailer.SendMail("127.0.0.1", to, "", "me@example.test", "", "", "", "", "");
  // Read after the send and copied out, because the mailer ends with this function while the
  // caller still has to compare the ID with ENVID.
  message_id = mailer.get_MessageID();
  return result;
}

TEST(DeliveryNotifications, GoWithTheEnvelopeWhenTheServerOffersDsn) {
  testing::ScriptedSmtpPeer peer(
      EhloScript("250-dsn.test\r\n250-PIPELINING\r\n250 DSN\r\n", 1));
  std::string id;
  ASSERT_EQ(SendAsking(peer, "success,failure", "HDRS", "to@example.test", id), 0);
  // An empty ID would let a bare "ENVID=" pass the comparison below, so it is ruled out first.
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Dialogue(peer.Received()),
            "EHLO client.test\r\n"
            "MAIL FROM:<me@example.test> RET=HDRS ENVID=" + id + "\r\n"
            "RCPT TO:<to@example.test> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;to@example.test\r\n"
            "DATA\r\n");
}

// In ORCPT "+" becomes "+2B" and "=" becomes "+3D", their hexadecimal codes, while the path in
// RCPT TO keeps the address as written.
TEST(DeliveryNotifications, AnOriginalRecipientIsXtextEncoded) {
  testing::ScriptedSmtpPeer peer(EhloScript("250-dsn.test\r\n250 DSN\r\n", 1));
  std::string id;
  ASSERT_EQ(SendAsking(peer, "NEVER", "", "a+b=c@example.test", id), 0);
  EXPECT_NE(peer.Received().find("RCPT TO:<a+b=c@example.test> NOTIFY=NEVER "
                                 "ORCPT=rfc822;a+2Bb+3Dc@example.test\r\n"),
            std::string::npos)
      << peer.Received();
}

// The request for FAILURE is dropped without an error: the result is 0 and the envelope carries no
// parameters.
TEST(DeliveryNotifications, NothingOfThemGoesToAServerWithoutDsn) {
  testing::ScriptedSmtpPeer peer(EhloScript("250-plain.test\r\n250 8BITMIME\r\n", 1));
  std::string id;
  ASSERT_EQ(SendAsking(peer, "FAILURE", "", "to@example.test", id), 0);
  EXPECT_EQ(Dialogue(peer.Received()),
            "EHLO client.test\r\nMAIL FROM:<me@example.test>\r\n"
            "RCPT TO:<to@example.test>\r\nDATA\r\n");
}

TEST(DeliveryNotifications, AServerThatRefusesEhloIsGreetedWithHelo) {
  std::vector<PeerStep> script = EhloScript("502 5.5.1 command not implemented\r\n", 1);
  // Index 2 lies between the refused EHLO and the answer to MAIL FROM, so the 250 answers HELO.
  // That reply names no extensions, and RET=FULL is left out of MAIL FROM.
  script.insert(script.begin() + 2, OnLine("250 old.test\r\n"));
  testing::ScriptedSmtpPeer peer(script);
  std::string id;
  ASSERT_EQ(SendAsking(peer, "", "FULL", "to@example.test", id), 0);
  EXPECT_EQ(Dialogue(peer.Received()),
            "EHLO client.test\r\nHELO client.test\r\nMAIL FROM:<me@example.test>\r\n"
            "RCPT TO:<to@example.test>\r\nDATA\r\n");
}

}  // namespace
}  // namespace letterdove
