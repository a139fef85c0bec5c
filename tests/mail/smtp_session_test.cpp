// The whole SMTP session against the scripted peer: every result code on its path, the server
// response it leaves, the exact dialogue, the session log, the host fail-over and its timing.
#include "mail/smtp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "mail/fixed_clock.h"
#include "mail/routed_socket_layer.h"
#include "mail/session_log.h"
#include "platform/host_name.h"
#include "support/scripted_smtp_peer.h"
#include "support/temp_folder.h"
#include "support/attachment_fields.h"

namespace letterdove::mail {
namespace {

using namespace std::chrono_literals;
using testing::CloseConnection;
using testing::OnEndOfData;
using testing::OnLine;
using testing::PeerStep;
using testing::Say;
using testing::ScriptedSmtpPeer;

// The peer's replies double as expected values, because a session leaves the last reply it read,
// line end included, in ServerResponse.
const char kGreeting[] = "220 peer.test ESMTP\r\n";
const char kHeloOk[] = "250 peer.test\r\n";
const char kSenderOk[] = "250 2.1.0 Ok\r\n";
const char kRecipientOk[] = "250 2.1.5 Ok\r\n";
// "<CR><LF>" is spelled out in the reply as plain characters; the real line end is the "\r\n"
// after it.
const char kGoAhead[] = "354 End data with <CR><LF>.<CR><LF>\r\n";
const char kQueued[] = "250 2.0.0 Ok: queued\r\n";

std::string HeloLine() {
  const std::string host = platform::QualifiedHostName();
  return "HELO " + (host.find('.') != std::string::npos ? host : "[127.0.0.1]") + "\r\n";
}

// The dialogue with the message itself replaced by "<message>" (or "<cut>" when it ended
// without its end marker), so that rows compare commands exactly.
std::string Dialogue(const std::string& received) {
  // Text without a DATA line, or with nothing after it, comes back unchanged. Thus a refused DATA
  // shows as a dialogue ending in "DATA\r\n", distinct from a message that was cut short.
  const size_t data = received.find("DATA\r\n");
  if (data == std::string::npos || data + 6 == received.size()) return received;
  const size_t end = received.find("\r\n.\r\n", data + 6);
  if (end == std::string::npos) return received.substr(0, data + 6) + "<cut>";
  // The tail from the end mark on is kept, so a QUIT after the message stays visible:
  // "DATA\r\n<message>\r\n.\r\nQUIT\r\n". Only the first message is replaced, and later ones on
  // the same connection remain in full.
  return received.substr(0, data + 6) + "<message>" + received.substr(end);
}

// The state a session runs on, ready for a session to "mx.test" (routed to the peer) with one
// recipient; the names are those of the component's engine.
struct Session {
  // Members are initialised in the order they are declared: folder has to precede LogFilePath, and
  // sockets has to precede Sockets.
  testing::TempFolder folder;
  std::shared_ptr<testing::RoutedSocketLayer> sockets =
      std::make_shared<testing::RoutedSocketLayer>();
  // This is the layer the session uses. A test may put another one here, or null, while sockets
  // keeps giving access to the routes and recorded attempts of the routed layer.
  std::shared_ptr<platform::SocketLayer> Sockets = sockets;
  std::shared_ptr<const platform::Clock> Clock = std::make_shared<testing::FixedClock>();
  std::string LogFilePath = folder.File("ZentrovaleMail.Log");
  int16_t GenerateLog = 0;
  std::string RemoteHost = "mx.test";
  std::string FromAddress = "sender@example.test";
  std::string FromName = "Sender";
  std::string RecipientAddress = "to@example.test";
  std::vector<std::string> RecipientList = {"to@example.test"};
  std::string Subject = "Report";
  // The second line starts with a dot so that dot stuffing can be seen on the wire.
  std::string MailData = "First line\r\n.hidden\r\nLast line";
  int32_t TimeOutSpan = 2;
  int32_t Port = 25;
  int32_t ClearAttachments = 0;
  // A value no server sends; finding it after a run shows that the run never stored a response.
  // The -1 in SessionResult serves the same purpose.
  std::string ServerResponse = "previous";
  std::string TlsStatus;
  std::string OAuthStatus;
  int32_t SessionResult = -1;
  std::unique_ptr<platform::TcpConnection> MailSocket;
  std::vector<platform::Attachment> Attachments;
  compose::ComposeBuffers ComposeWork;
  std::string MessageID;
  std::string LastError;
  std::string HeloName;
  bool KeepConnection = false;
  // Kept and MailSocket outlive a single Run, which lets the next Run on the same Session continue
  // on the open connection.
  KeptSession Kept;

  // Runs one session from the members as they stand now, so a test can change the subject, host or
  // port between two calls. It returns the numeric result and leaves the problem text in
  // LastError.
  int32_t Run() {
    compose::MessageFields message;
    message.FromName = FromName;
    message.FromAddress = FromAddress;
    message.RecipientAddress = RecipientAddress;
    message.Subject = Subject;
    message.MailData = MailData;
    message.PriorityText = "Normal";
    message.Sensitivity = "Normal";
    message.CharSet = "us-ascii";
    message.Attachments = Attachments;
    // Port is the configured number that appears in the log and in error texts; with the routed
    // layer the real port comes from the routes. KeepConnection also decides whether the greeting
    // is EHLO, and RecipientList supplies the envelope, apart from the RecipientAddress in the
    // message.
    const SessionSettings settings{.Sockets = Sockets.get(),
                                   .Clock = Clock,
                                   .Port = Port,
                                   .TimeOutSpan = TimeOutSpan,
                                   .ClearAttachments = ClearAttachments != 0,
                                   .RecipientList = RecipientList,
                                   .Message = message,
                                   .HeloName = HeloName,
                                   .GreetWithEhlo = KeepConnection,
                                   .KeepConnection = KeepConnection};
    // The state refers to this object's own members, which is how the tests can read back the host
    // chosen, the response, the open socket and the attachments that remain.
    SessionState state{RemoteHost,  MailSocket, ServerResponse, SessionResult, Attachments,
                       ComposeWork, MessageID,  TlsStatus,      OAuthStatus,   Kept};
    // Each run gets a log object of its own on the same path, so after several runs the file holds
    // the last session.
    SessionLog log(LogFilePath, GenerateLog);
    SessionOutcome outcome = RunSmtpSession(settings, log, state);
    LastError = std::move(outcome.problem);
    return Code(outcome.result);
  }
  // Assigning replaces an earlier route, so a test can move a host name to another peer between
  // two runs.
  void Route(const std::string& host, uint16_t port) { sockets->routes[host] = port; }
  std::string Log() const { return testing::ReadFile(LogFilePath); }
};

// Matches the beginning of the bytes handed to one send. The prefix is captured by value, since
// the returned function outlives this call.
std::function<bool(std::string_view)> FailWhenStarting(std::string prefix) {
  return [prefix](std::string_view bytes) { return bytes.starts_with(prefix); };
}

// Fails every send after DATA: the message itself cannot be handed over.
std::function<bool(std::string_view)> FailAfterData() {
  // The flag is shared because a std::function may be copied, as happens when a table row is
  // assigned to fail_send, and the copies must see the same state. The send of DATA itself
  // succeeds and the next one fails. DATA has to go out alone for this to work.
  auto seen = std::make_shared<bool>(false);
  return [seen](std::string_view bytes) {
    if (*seen) return true;
    *seen = bytes == "DATA\r\n";
    return false;
  };
}

TEST(SmtpSession, EndsWithTheResultOfTheStepThatFailed) {
  const std::string helo = HeloLine();
  // The commands of a complete envelope, from which the rows build their expected dialogues by
  // adding DATA, the message and QUIT.
  const std::string commands =
      helo + "MAIL FROM:<sender@example.test>\r\nRCPT TO:<to@example.test>\r\n";
  struct Case {
    const char* name;
    std::vector<PeerStep> script;
    std::function<bool(std::string_view)> fail_send;
    int32_t result;
    std::string response;
    std::string dialogue;
    std::string last_error;  // after "mx.test:25: "
  };
  // What ServerResponse holds depends on the kind of failure. When a send fails, the previous
  // reply stays: HELO that cannot be sent leaves the greeting. When a reply is awaited and none
  // comes, it is empty. In the row with the split greeting, "220-" announces a further line, so
  // HELO must wait for "220 ready", which arrives 300 ms later and still within the 1 s limit.
  const Case cases[] = {
      {"greeting 421", {Say("421 busy\r\n")}, nullptr, 3, "421 busy\r\n", "", "the server's greeting is not 220: 421 busy"},
      {"greeting never comes", {}, nullptr, 3, "", "", "no greeting within 1 s (TimeOutSpan)"},
      {"closed after the greeting", {Say(kGreeting).ThenClose()}, nullptr, 4, "", "", "the server closed the connection after HELO"},
      {"HELO refused", {Say(kGreeting), OnLine("501 no\r\n")}, nullptr, 4, "501 no\r\n", helo, "the server refused HELO: 501 no"},
      {"HELO send fails", {Say(kGreeting)}, FailWhenStarting("HELO"), 4, kGreeting, "", "HELO could not be sent: the connection broke"},
      {"greeting continued in a second segment",
       {Say("").InPieces({"220-peer.test\r\n", "220 ready\r\n"}, 300ms), OnLine(kHeloOk),
        OnLine(kSenderOk), OnLine(kRecipientOk), OnLine(kGoAhead), OnEndOfData(kQueued)},
       nullptr, 0, kQueued, commands + "DATA\r\n<message>\r\n.\r\nQUIT\r\n", ""},
      {"MAIL FROM refused", {Say(kGreeting), OnLine(kHeloOk), OnLine("553 bad sender\r\n")},
       nullptr, 5, "553 bad sender\r\n", helo + "MAIL FROM:<sender@example.test>\r\n", "the server refused MAIL FROM: 553 bad sender"},
      {"MAIL FROM send fails", {Say(kGreeting), OnLine(kHeloOk)}, FailWhenStarting("MAIL"), 5,
       kHeloOk, helo, "MAIL FROM could not be sent: the connection broke"},
      {"RCPT TO send fails", {Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk)},
       FailWhenStarting("RCPT"), 6, kSenderOk, helo + "MAIL FROM:<sender@example.test>\r\n", "RCPT TO could not be sent: the connection broke"},
      {"DATA refused",
       {Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk), OnLine(kRecipientOk),
        OnLine("451 try later\r\n")},
       nullptr, 7, "451 try later\r\n", commands + "DATA\r\n", "the server refused DATA: 451 try later"},
      {"DATA send fails",
       {Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk), OnLine(kRecipientOk)},
       FailWhenStarting("DATA"), 7, kRecipientOk, commands, "DATA could not be sent: the connection broke"},
      {"message send fails",
       {Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk), OnLine(kRecipientOk),
        OnLine(kGoAhead)},
       FailAfterData(), 7, kGoAhead, commands + "DATA\r\n", "the message could not be sent: the connection broke"},
      {"message refused",
       {Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk), OnLine(kRecipientOk),
        OnLine(kGoAhead), OnEndOfData("554 rejected\r\n")},
       nullptr, 7, "554 rejected\r\n", commands + "DATA\r\n<message>\r\n.\r\n", "the server refused the message: 554 rejected"},
      // Accepted is sent: what happens to QUIT cannot undo the 250.
      {"QUIT send fails", testing::AcceptingScript(), FailWhenStarting("QUIT"), 0, kQueued,
       commands + "DATA\r\n<message>\r\n.\r\n", ""},
      {"accepted", testing::AcceptingScript(), nullptr, 0, kQueued,
       commands + "DATA\r\n<message>\r\n.\r\nQUIT\r\n", ""},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer peer(c.script);
    Session session;
    session.Route("mx.test", peer.Port());
    session.sockets->fail_send = c.fail_send;
    // The smallest span used here, so that the row whose greeting never comes waits just one
    // second of real time.
    session.TimeOutSpan = 1;
    EXPECT_EQ(session.Run(), c.result) << c.name;
    EXPECT_EQ(session.SessionResult, c.result) << c.name;
    EXPECT_EQ(session.ServerResponse, c.response) << c.name;
    // The socket object remains after the session, but it must be closed whether the session
    // succeeded or failed.
    EXPECT_FALSE(session.MailSocket->IsConnected()) << c.name;
    EXPECT_EQ(Dialogue(peer.Received()), c.dialogue) << c.name;
    // The prefix shows the configured port 25, not the peer's port the name is routed to.
    EXPECT_EQ(session.LastError, c.last_error.empty() ? "" : "mx.test:25: " + c.last_error)
        << c.name;
  }
}

// One accepted recipient is enough: after the 550 the session goes on to the second address, sends
// DATA and ends with 0.
TEST(SmtpSession, ARefusedRecipientIsPassedOver) {
  ScriptedSmtpPeer peer({Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk),
                         OnLine("550 no such user\r\n"), OnLine(kRecipientOk), OnLine(kGoAhead),
                         OnEndOfData(kQueued)});
  Session session;
  session.Route("mx.test", peer.Port());
  session.RecipientList = {"gone@example.test", "cc@example.test"};
  EXPECT_EQ(session.Run(), 0);
  EXPECT_EQ(Dialogue(peer.Received()),
            HeloLine() + "MAIL FROM:<sender@example.test>\r\nRCPT TO:<gone@example.test>\r\n"
                         "RCPT TO:<cc@example.test>\r\nDATA\r\n<message>\r\n.\r\nQUIT\r\n");
}

// Both ways of lacking a sockets layer are tried: one that does not initialise, and none at all.
// The result is returned without being stored in SessionResult, and the old log survives although
// GenerateLog is 2.
TEST(SmtpSession, WithoutSocketsLayerEndsWith13AndTouchesNothing) {
  Session session;
  session.GenerateLog = 2;
  testing::WriteFile(session.LogFilePath, "earlier session");
  session.sockets->initialises = false;
  EXPECT_EQ(session.Run(), 13);
  session.Sockets = nullptr;
  EXPECT_EQ(session.Run(), 13);
  EXPECT_EQ(session.SessionResult, -1);
  EXPECT_EQ(session.ServerResponse, "previous");
  EXPECT_EQ(session.Log(), "earlier session");
  EXPECT_TRUE(session.sockets->attempts.empty());
}

// A real session over the POSIX sockets layer, the message stuffed on the wire.
TEST(SmtpSession, SendsTheMessageOverTheRealSocketsLayer) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  Session session;
  session.Sockets = platform::PosixSocketLayer();
  session.RemoteHost = "127.0.0.1";
  // No routes apply to this layer, so Port has to be the peer's actual port.
  session.Port = peer.Port();
  EXPECT_EQ(session.Run(), 0);
  const std::string received = peer.Received();
  EXPECT_NE(received.find("\r\nSubject: Report\r\n"), std::string::npos) << received;
  // The body line ".hidden" arrives as "..hidden": the extra dot keeps a line from being taken for
  // the end mark, and the receiving server removes it.
  EXPECT_NE(received.find("\r\nFirst line\r\n..hidden\r\nLast line"), std::string::npos)
      << received;
  EXPECT_TRUE(received.ends_with("\r\n.\r\nQUIT\r\n")) << received;
  EXPECT_EQ(session.RemoteHost, "127.0.0.1");
}

TEST(SmtpSession, ReachesAServerOnIpv6ByLiteralOrByANameWithOnlyAnIpv6Address) {
  for (const std::string host : {"[::1]", "aaaa-only.test"}) {
    std::unique_ptr<ScriptedSmtpPeer> peer;
    try {
      // The peer listens on the IPv6 loopback. A machine without one makes the constructor throw,
      // and the test is then skipped instead of failing.
      peer = std::make_unique<ScriptedSmtpPeer>(testing::AcceptingScript(), true);
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no IPv6 loopback";
    }
    Session session;
    // The resolver knows one name and gives it a single IPv6 address. For other names it returns
    // nothing, so the row with "[::1]" can succeed only if the literal is used without a lookup.
    session.Sockets = platform::PosixSocketLayer([](const std::string& name) {
      return name == "aaaa-only.test" ? std::vector<std::string>{"::1"}
                                      : std::vector<std::string>{};
    });
    session.RemoteHost = host;
    session.Port = peer->Port();
    EXPECT_EQ(session.Run(), 0) << host << " " << session.ServerResponse;
    const std::string received = peer->Received();
    const std::string name = platform::QualifiedHostName();
    // The address literal for IPv6 is the tag "IPv6:" followed by the address, so "::1" gives
    // three colons in a row. As over IPv4, it is used when the host name has no dot.
    const std::string helo = name.find('.') != std::string::npos ? name : "[IPv6:::1]";
    EXPECT_TRUE(received.starts_with("HELO " + helo + "\r\n")) << received;
  }
}

// Gives a text the form it has in a full log, with a CR before each LF. Callers put "\n" in front
// of an entry, which turns into the CR LF that separates entries: "\na\r\n" becomes "\r\na\r\r\n".
std::string Stored(const std::string& text) {
  std::string stored;
  for (const char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

TEST(SmtpSession, LogsASuccessfulSessionAtBothLevels) {
  const std::string t = "ZentrovaleMail: 04:05:09 ";
  const std::string start = "ZentrovaleMail Log Started ...Date :3 7 2026 Time:4:5:9\r\n";
  const std::string end = "ZentrovaleMail Log Ends ...Date :3 7 2026 Time:4:5:9\r\n";
  auto reply = [](const std::string& text) { return "\tServerResponse:" + text + "."; };
  // The entries in the order a successful session writes them. The 354 reply to DATA has no entry
  // of its own; the reply logged after the DATA command is the one to the finished message.
  const std::vector<std::string> full = {
      start,
      t + " Sending Mail Starts...\r\n",
      t + " Application instantiation successful.\r\n",
      t + " Socket Creation Starts...\n",
      t + " Establishing the connection.\n",
      t + " Established the connection on Port 25.\r\n",
      t + " Verification for the SMTP Server.\n",
      reply(kGreeting),
      t + "Sending HELO command.\r\n",
      reply(kHeloOk),
      t + " Sending MAIL FROM command.\r\n",
      reply(kSenderOk),
      t + " Sending RCPT TO command.\r\n",
      reply(kRecipientOk),
      t + " Sending DATA command.\r\n",
      reply(kQueued),
      t + " Connection closed from the SMTP server.\n",
      t + " Mail sent successfully.\r\n",
      end,
  };
  for (const int16_t level : {1, 2}) {
    ScriptedSmtpPeer peer(testing::AcceptingScript());
    Session session;
    session.Route("mx.test", peer.Port());
    session.GenerateLog = level;
    testing::WriteFile(session.LogFilePath, "earlier session");
    ASSERT_EQ(session.Run(), 0);
    std::string want;
    for (const std::string& entry : full) {
      // In the summary an entry is cut at its first CR LF, and one ending in a bare LF, such as
      // "Socket Creation Starts...", is missing altogether. The full form keeps both kinds.
      const size_t line_end = entry.find("\r\n");
      if (level == 2) {
        want += Stored("\n" + entry);
      } else if (line_end != std::string::npos) {
        want += "\r\n" + entry.substr(0, line_end) + "\r\n";
      }
    }
    EXPECT_EQ(session.Log(), want) << "GenerateLog " << level;
  }
}

// The numbers of the entries stored in a full log, read back through their texts; a server
// reply counts as 12.
std::vector<int> EntryNumbers(const std::string& log) {
  // The entries are rendered again with the same fixed time and with port 25, so the texts match
  // only logs of sessions run with these two values.
  const platform::CalendarTime utc = testing::FixedClock().Utc();
  std::vector<int> numbers;
  size_t at = 0;
  while (at < log.size()) {
    // 18 is the length of "\r\n\tServerResponse:". A reply can span several lines, so the reading
    // resumes at the next line that starts with "ZentrovaleMail", or at the end of the log if
    // there is none.
    if (log.compare(at, 18, "\r\n\tServerResponse:") == 0) {
      numbers.push_back(12);
      at = std::min(log.find("\r\nZentrovaleMail", at + 1), log.size());
      continue;
    }
    int found = 0;
    // The first number whose text matches wins. 12 is left out because its text is empty: its
    // stored form would be a bare CR LF, which begins every stored entry and would match them all.
    // Entries are rendered without a detail, so one that carries a detail ends the reading.
    for (int n = 1; n <= static_cast<int>(LogEntry::kKeptConnectionLost) && found == 0; ++n) {
      const std::string stored = Stored("\n" + FormatLogEntry(static_cast<LogEntry>(n), utc, 25));
      if (n != 12 && log.compare(at, stored.size(), stored) == 0) {
        found = n;
        at += stored.size();
      }
    }
    if (found == 0) return numbers;  // an unknown entry ends the reading
    numbers.push_back(found);
  }
  return numbers;
}

// The attempts and their pauses run on a test clock: the budget passes in no real time, and
// its arithmetic is exact.
TEST(SmtpSession, ARefusingHostIsRetriedForItsBudgetASecondApart) {
  const testing::RefusingPort refusing;
  Session session;
  // The stepping clock records the pauses asked of it and lets them pass at once, which keeps real
  // time out of the test.
  const auto clock = std::make_shared<testing::SteppingClock>();
  session.Clock = clock;
  session.Route("mx.test", refusing.Port());
  session.GenerateLog = 2;
  session.TimeOutSpan = 2;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.Run(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the pauses are the clock's";
  // Attempts at 0, 1 and 2 s; the pause after the third ends the budget of TimeOutSpan + 1.
  EXPECT_EQ(clock->sleeps, (std::vector<platform::Deadline::duration>{1s, 2s, 3s}));
  EXPECT_EQ(session.sockets->attempts, (std::vector<std::string>(3, "mx.test")));
  EXPECT_EQ(session.SessionResult, 3);
  // No connection was made, so no reply was read and the earlier response remains, although
  // SessionResult is set.
  EXPECT_EQ(session.ServerResponse, "previous");
  EXPECT_EQ(EntryNumbers(session.Log()),
            (std::vector<int>{1, 2, 3, 4, 5, 8, 5, 6, 5, 6, 9, 10}));
  EXPECT_EQ(session.LastError,
            "connecting to mx.test:25: connection refused (3 attempts in 3 s) — check RemoteHost "
            "and Port, and that the server runs");
}

// A name that does not exist fails at once, the next host still tried; a resolver that fails
// for now is asked again within the budget.
TEST(SmtpSession, AnUnknownNameFailsAtOnceATemporaryLookupFailureIsRetried) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  // Declared before the session because the resolver stored in it refers to this list; the list
  // then outlives the resolver.
  std::vector<std::string> asked;
  Session session;
  const auto clock = std::make_shared<testing::SteppingClock>();
  session.Clock = clock;
  session.TimeOutSpan = 2;
  session.Port = peer.Port();
  session.Sockets = platform::PosixSocketLayer([&](const std::string& name) {
    asked.push_back(name);
    // Three kinds of answer: a temporary failure, an address, and a definite "not found". Each
    // branch returns a Resolution, since a lambda needs one return type.
    if (name == "flaky.test") {
      return platform::Resolution(platform::Resolution::Error::kTemporary,
                                  "Temporary failure in name resolution");
    }
    if (name == "good.test") return platform::Resolution({"127.0.0.1"});
    return platform::Resolution(platform::Resolution::Error::kNotFound, "Name or service not known");
  });
  session.RemoteHost = "nowhere.test";
  EXPECT_EQ(session.Run(), 3);
  // One lookup and no pause: asking again could not change a definite answer, so the budget is not
  // spent on it.
  EXPECT_EQ(asked, std::vector<std::string>{"nowhere.test"});
  EXPECT_TRUE(clock->sleeps.empty());
  EXPECT_EQ(session.LastError, "connecting to nowhere.test:" + std::to_string(peer.Port()) +
                                   ": no such host (name not found) — check RemoteHost");

  asked.clear();
  session.RemoteHost = "flaky.test";
  EXPECT_EQ(session.Run(), 3);
  // The temporary failure is treated like a refused connection, with lookups at 0, 1 and 2 s
  // within the budget of 2 + 1 seconds.
  EXPECT_EQ(asked, std::vector<std::string>(3, "flaky.test"));
  EXPECT_EQ(session.LastError, "connecting to flaky.test:" + std::to_string(peer.Port()) +
                                   ": the name could not be looked up (Temporary failure in "
                                   "name resolution; 3 attempts in 3 s)");

  asked.clear();
  session.RemoteHost = "nowhere.test,good.test";
  EXPECT_EQ(session.Run(), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"nowhere.test", "good.test"}));
  // The problem with the first host leaves no trace in the error text once the mail has been sent
  // through the second.
  EXPECT_EQ(session.LastError, "");
}

TEST(SmtpSession, FailsOverToTheNextHostAndKeepsItInRemoteHost) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  const testing::RefusingPort refusing;
  Session session;
  session.Clock = std::make_shared<testing::SteppingClock>();
  session.Route("a.test", refusing.Port());
  session.Route("b.test", peer.Port());
  session.RemoteHost = "a.test,b.test";
  // The budget is 1 + 1 seconds, so a refusing host gets two attempts, at 0 and 1 s, before the
  // next one is tried.
  session.TimeOutSpan = 1;
  session.GenerateLog = 2;
  EXPECT_EQ(session.Run(), 0);
  // The list in RemoteHost is replaced by the host that was reached, so a later run on the same
  // state would start there.
  EXPECT_EQ(session.RemoteHost, "b.test");
  EXPECT_EQ(session.sockets->attempts,
            (std::vector<std::string>{"a.test", "a.test", "b.test"}));
  const std::vector<int> want = {1, 2, 3, 4, 5, 6, 5, 7, 5, 8, 11};
  const std::vector<int> entries = EntryNumbers(session.Log());
  // Only the beginning of the log is compared, up to the established connection and what follows
  // it. The min keeps the range valid if fewer entries were read than wanted.
  EXPECT_EQ(std::vector<int>(entries.begin(), entries.begin() + std::min(entries.size(),
                                                                        want.size())),
            want);
  EXPECT_NE(peer.Received().find("QUIT\r\n"), std::string::npos);
}

// Each host before a comma gets its own budget, in the written order, up to the last.
TEST(SmtpSession, FailsOverAlongAListOfThreeHosts) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  Session session;
  session.Clock = std::make_shared<testing::SteppingClock>();
  // Names without a route fail like hosts that cannot be reached, which costs each of them its two
  // attempts.
  session.Route("c.test", peer.Port());  // a.test and b.test cannot be reached
  session.RemoteHost = "a.test,b.test,c.test";
  session.TimeOutSpan = 1;
  EXPECT_EQ(session.Run(), 0);
  EXPECT_EQ(session.RemoteHost, "c.test");
  EXPECT_EQ(session.sockets->attempts,
            (std::vector<std::string>{"a.test", "a.test", "b.test", "b.test", "c.test"}));
  EXPECT_TRUE(peer.Received().ends_with("\r\n.\r\nQUIT\r\n"));
}

// Blanks after a comma belong to the name. In the first part this does no harm, because the first
// host takes the mail, and RemoteHost then keeps the whole list.
TEST(SmtpSession, HostNamesStandAsWrittenBetweenTheCommas) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  Session session;
  session.Route("a.test", peer.Port());
  session.RemoteHost = "a.test, b.test";
  EXPECT_EQ(session.Run(), 0);
  EXPECT_EQ(session.sockets->attempts, std::vector<std::string>{"a.test"});
  EXPECT_EQ(session.RemoteHost, "a.test, b.test");

  Session second;
  second.Clock = std::make_shared<testing::SteppingClock>();
  // The route is for "b.test", but the session looks for " b.test" with its blank, finds no route
  // and ends with 3.
  second.Route("b.test", peer.Port());
  second.RemoteHost = "a.test, b.test";
  second.TimeOutSpan = 1;
  EXPECT_EQ(second.Run(), 3);
  EXPECT_EQ(second.sockets->attempts.back(), " b.test");
  EXPECT_EQ(second.RemoteHost, " b.test");
}

// A first host that connects but is not ready for mail is left for the second, which then
// takes the message; the log names the host left and why.
TEST(SmtpSession, LeavesAHostThatIsNotReadyForTheNext) {
  struct Case {
    const char* name;
    std::vector<PeerStep> script;
    const char* why;
  };
  // The rows cover the two replies a session waits for before the envelope, the greeting and the
  // answer to HELO, each refused with 421 or missing. A connection closed after the greeting is
  // reported in the same words as a stall there.
  const Case cases[] = {
      {"greets 421", {Say("421 4.3.2 shutting down\r\n")},
       "a.test: the greeting was \"421 4.3.2 shutting down\""},
      {"stalls before its greeting", {}, "a.test: no greeting came in time"},
      {"stalls after its greeting", {Say(kGreeting)}, "a.test: no answer to HELO or EHLO"},
      {"answers HELO 421", {Say(kGreeting), OnLine("421 4.7.0 try later\r\n")},
       "a.test: HELO or EHLO was answered \"421 4.7.0 try later\""},
      {"closes after its greeting", {Say(kGreeting).ThenClose()},
       "a.test: no answer to HELO or EHLO"},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer first(c.script);
    ScriptedSmtpPeer second(testing::AcceptingScript());
    Session session;
    session.Route("a.test", first.Port());
    session.Route("b.test", second.Port());
    session.RemoteHost = "a.test,b.test";
    // These stalls run on real time, so the span is kept at one second.
    session.TimeOutSpan = 1;
    session.GenerateLog = 2;
    EXPECT_EQ(session.Run(), 0) << c.name;
    EXPECT_EQ(session.RemoteHost, "b.test") << c.name;
    // A host that connected but was not ready is not tried a second time, unlike one that refuses
    // the connection.
    EXPECT_EQ(session.sockets->attempts, (std::vector<std::string>{"a.test", "b.test"})) << c.name;
    EXPECT_TRUE(second.Received().ends_with("\r\n.\r\nQUIT\r\n")) << c.name;
    const std::string log = session.Log();
    EXPECT_NE(log.find(std::string("Host left: ") + c.why), std::string::npos) << c.name << log;
  }
}

// The last host's failure is the answer when none is ready; a refusal once the envelope has
// begun is the message's own and goes to no other host.
TEST(SmtpSession, FailOverEndsAtTheLastHostAndNeverRepeatsAnEnvelope) {
  {
    ScriptedSmtpPeer first({Say("421 busy\r\n")});
    ScriptedSmtpPeer second({Say(kGreeting), OnLine("421 4.7.0 later\r\n")});
    Session session;
    session.Route("a.test", first.Port());
    session.Route("b.test", second.Port());
    session.RemoteHost = "a.test,b.test";
    session.TimeOutSpan = 1;
    // The second host fails at HELO, hence 4 and its own 421; the result 3 and the reply of the
    // first host are not reported.
    EXPECT_EQ(session.Run(), 4);
    EXPECT_EQ(session.ServerResponse, "421 4.7.0 later\r\n");
  }
  {
    ScriptedSmtpPeer first({Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk),
                            OnLine(kRecipientOk), OnLine(kGoAhead),
                            OnEndOfData("554 5.7.1 rejected\r\n")});
    ScriptedSmtpPeer second(testing::AcceptingScript());
    Session session;
    session.Route("a.test", first.Port());
    session.Route("b.test", second.Port());
    session.RemoteHost = "a.test,b.test";
    session.TimeOutSpan = 1;
    // The first host refuses after it has received the message. Offering the message to b.test
    // could bypass that decision, so the session ends with 7.
    EXPECT_EQ(session.Run(), 7);
    EXPECT_EQ(session.sockets->attempts, std::vector<std::string>{"a.test"});
    EXPECT_FALSE(second.Accepted(200ms));
  }
}

// No answer to the end of the data within the wait: 7, and the log says the message may
// have been delivered all the same.
TEST(SmtpSession, ALateAnswerToTheDataIsReportedAsPossiblyDelivered) {
  // The final reply is held back for 2.5 s, longer than a session with TimeOutSpan 1 waits,
  // although the peer has already received the whole message.
  ScriptedSmtpPeer peer({Say(kGreeting), OnLine(kHeloOk), OnLine(kSenderOk),
                         OnLine(kRecipientOk), OnLine(kGoAhead),
                         OnEndOfData(kQueued).After(2500ms)});
  Session session;
  session.Route("mx.test", peer.Port());
  session.TimeOutSpan = 1;
  // Level 1 is enough for this check, so the warning has to stand in the first line of its entry.
  session.GenerateLog = 1;
  EXPECT_EQ(session.Run(), 7);
  EXPECT_NE(session.Log().find("the message may have been delivered"), std::string::npos)
      << session.Log();
}

// An address or HeloName that is no valid host name once converted ends the send with 14
// before anything reaches a server; a non-ASCII HeloName goes as its A-labels.
TEST(SmtpSession, ChecksAddressesAndHeloNameOnceConvertedBeforeConnecting) {
  struct Case {
    const char* name;
    std::string from;
    std::vector<std::string> recipients;
    std::string helo;
  };
  // In the first row the bad address comes before a good one, so checking just the last recipient
  // would miss it. The addresses look harmless as written: the fullwidth sign turns into a second
  // "@" only when the domain is converted.
  const Case cases[] = {
      {"a fullwidth @ in a recipient other than the last", "sender@example.test",
       {"victim@corp.test\xef\xbc\xa0" "evil.test", "to@example.test"}, ""},
      {"an xn-- label that does not decode", "sender@xn--99999999999.test", {"to@example.test"},
       ""},
      {"a HeloName with a blank", "sender@example.test", {"to@example.test"}, "my host"},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer peer(testing::AcceptingScript());
    Session session;
    session.Route("mx.test", peer.Port());
    session.FromAddress = c.from;
    session.RecipientList = c.recipients;
    session.HeloName = c.helo;
    EXPECT_EQ(session.Run(), 14) << c.name;
    // A short wait for a connection that must not come; the checks have to be finished before the
    // session opens one.
    EXPECT_FALSE(peer.Accepted(100ms)) << c.name;
  }
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  Session session;
  session.Route("mx.test", peer.Port());
  // The literal is split after the escape because the "c" of "cher" is a hexadecimal digit and
  // would otherwise be read as part of it.
  session.HeloName = "b\xc3\xbc" "cher.example";
  EXPECT_EQ(session.Run(), 0);
  EXPECT_TRUE(peer.Received().starts_with("HELO xn--bcher-kva.example\r\n"));
}

struct AttachedFiles {
  std::string first;
  std::string second;
};

// Creates two files in the session's own temporary folder, attaches them and asks for their
// deletion after the send. The paths are returned because a successful run removes the entries
// from the session.
AttachedFiles Attach(Session& session) {
  AttachedFiles files{session.folder.File("notes.txt"), session.folder.File("data.bin")};
  testing::WriteFile(files.first, "plain text\r\n");
  // The length is needed because the content begins with a NUL byte.
  testing::WriteFile(files.second, std::string("\x00\x01\xff", 3));
  session.Attachments.push_back({files.first, "notes.txt", "txt"});
  session.Attachments.push_back({files.second, "data.bin", "bin"});
  session.ClearAttachments = 1;
  return files;
}

TEST(SmtpSession, ClearAttachmentsDeletesTheSentFiles) {
  ScriptedSmtpPeer peer(testing::AcceptingScript());
  Session session;
  session.Route("mx.test", peer.Port());
  const AttachedFiles files = Attach(session);
  EXPECT_EQ(session.Run(), 0);
  EXPECT_FALSE(std::filesystem::exists(files.first));
  EXPECT_FALSE(std::filesystem::exists(files.second));
  // The entries must go along with the files; a later send with the same list would look for files
  // that no longer exist.
  EXPECT_TRUE(testing::PathsOf(session.Attachments).empty());
  EXPECT_TRUE(testing::NamesOf(session.Attachments).empty());
  EXPECT_TRUE(testing::ExtensionsOf(session.Attachments).empty());
  EXPECT_TRUE(peer.Received().ends_with("\r\n.\r\nQUIT\r\n"));
}

TEST(SmtpSession, AFileThatCannotBeDeletedEndsWith12AndReleasesTheConnection) {
  // The session and the files come before the script and the peer, since the step added below
  // refers to files while the peer runs.
  Session session;
  const AttachedFiles files = Attach(session);
  std::vector<PeerStep> script = testing::AcceptingScript();
  // The first file goes away after it was sent, so its deletion fails.
  script.back().Doing([&] { std::filesystem::remove(files.first); });
  ScriptedSmtpPeer peer(script);
  session.Route("mx.test", peer.Port());
  session.GenerateLog = 2;
  EXPECT_EQ(session.Run(), 12);
  // The send itself worked, so the 12 is returned but not stored in SessionResult, and
  // ServerResponse keeps the server's acceptance.
  EXPECT_EQ(session.SessionResult, -1);
  EXPECT_EQ(session.ServerResponse, kQueued);
  // The failure on the first file does not stop the deletion of the second. Just the entry that
  // could not be deleted stays in the list.
  EXPECT_FALSE(std::filesystem::exists(files.second));
  EXPECT_EQ(testing::PathsOf(session.Attachments), std::vector<std::string>{files.first});
  EXPECT_EQ(testing::NamesOf(session.Attachments), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(session.MailSocket->IsConnected());
  EXPECT_TRUE(peer.Received().ends_with("\r\n.\r\nQUIT\r\n"));
  const platform::CalendarTime utc = testing::FixedClock().Utc();
  EXPECT_EQ(session.LastError, "the mail was sent, but the attachment " + files.first +
                                   " could not be deleted");
  // The log stops after the server's reply to the message with the error entry. The usual entries
  // for the closed connection, the success and the end of the log are absent here.
  EXPECT_TRUE(session.Log().ends_with(Stored("\n" + FormatLogEntry(LogEntry::kSendingData, utc) + "\n" +
                                             FormatServerResponseEntry(kQueued) + "\n" +
                                             FormatLogEntry(LogEntry::kLastError, utc, 25,
                                                            session.LastError))));
}

// ---------------------------------------------------------------------------------------------
// Several messages on one session (KeepConnection) and pipelined envelopes.

std::string EhloLine() {
  // Replaces the five characters "HELO " and keeps the name, so both greetings are expected to
  // announce the same host.
  const std::string helo = HeloLine();
  return "EHLO " + helo.substr(5);
}

const char kEhloPipelining[] = "250-peer.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n";

// The replies to one message after the greeting's EHLO (or after RSET).
void AcceptMessage(std::vector<PeerStep>& script, int recipients = 1) {
  // One reply per command, which for a single recipient makes four steps: sender, recipient, DATA
  // and the end of the message.
  script.push_back(OnLine(kSenderOk));
  for (int i = 0; i < recipients; ++i) script.push_back(OnLine(kRecipientOk));
  script.push_back(OnLine(kGoAhead));
  script.push_back(OnEndOfData(kQueued));
}

// A server greeting with `ehlo` that takes `messages` messages on one connection, each after
// the first preceded by RSET.
std::vector<PeerStep> KeepingScript(int messages, const std::string& ehlo = kEhloPipelining) {
  // The reply to RSET comes before each message but the first. For two messages that makes 2 + 4 +
  // 1 + 4 = 11 steps.
  std::vector<PeerStep> script = {Say(kGreeting), OnLine(ehlo)};
  for (int i = 0; i < messages; ++i) {
    if (i > 0) script.push_back(OnLine("250 2.0.0 Ok\r\n"));
    AcceptMessage(script);
  }
  return script;
}

// Records every send of a session (none fails).
std::shared_ptr<std::vector<std::string>> RecordSends(Session& session) {
  // The list is shared between the caller and the function stored in the sockets layer. Installing
  // it replaces a failure set earlier, as both use fail_send.
  auto sends = std::make_shared<std::vector<std::string>>();
  session.sockets->fail_send = [sends](std::string_view bytes) {
    sends->emplace_back(bytes);
    return false;
  };
  return sends;
}

TEST(KeptSession, CarriesTheNextMessagesFromRsetWithTheEnvelopeInOneWrite) {
  ScriptedSmtpPeer peer(KeepingScript(3));
  Session session;
  session.Route("mx.test", peer.Port());
  session.KeepConnection = true;
  session.GenerateLog = 2;
  const auto sends = RecordSends(session);
  for (int i = 0; i < 3; ++i) {
    session.Subject = "Report " + std::to_string(i);
    ASSERT_EQ(session.Run(), 0) << i << " " << session.ServerResponse;
    EXPECT_TRUE(session.Kept.Held());
    EXPECT_TRUE(session.MailSocket->IsConnected());
  }
  // Three messages, one connection: the second and third run continue on the socket the first one
  // left open.
  EXPECT_EQ(session.sockets->attempts, std::vector<std::string>{"mx.test"});
  const std::string group =
      "MAIL FROM:<sender@example.test>\r\nRCPT TO:<to@example.test>\r\nDATA\r\n";
  // One write per envelope; on the kept session RSET leads it.
  EXPECT_EQ(std::count(sends->begin(), sends->end(), group), 1);
  // RSET and the envelope have to be in the same write, since the count compares whole sends. Two
  // of the three messages follow an earlier one.
  EXPECT_EQ(std::count(sends->begin(), sends->end(), "RSET\r\n" + group), 2);
  ASSERT_TRUE(EndKeptSession(session.Kept, session.MailSocket, *session.Clock));
  EXPECT_FALSE(session.Kept.Held());
  const std::string message = "<message>\r\n.\r\n";
  std::string received = peer.Received();
  // Each message appears once, the later ones after RSET, and QUIT only at the end.
  std::string commands;
  // Walks through the messages one at a time: each pass copies the text up to and including a DATA
  // line (6 characters), puts the placeholder in and continues behind the end mark (5 characters).
  // The rest without a DATA line, the QUIT, is copied as it is.
  for (size_t at = 0; at < received.size();) {
    const size_t data = received.find("DATA\r\n", at);
    if (data == std::string::npos) {
      commands += received.substr(at);
      break;
    }
    const size_t end = received.find("\r\n.\r\n", data);
    commands += received.substr(at, data + 6 - at) + message;
    at = end + 5;
  }
  EXPECT_EQ(commands, EhloLine() + group + message + "RSET\r\n" + group + message +
                          "RSET\r\n" + group + message + "QUIT\r\n");
  // The last session's log: the kept connection, RSET, then the entries of every message.
  EXPECT_EQ(EntryNumbers(session.Log()),
            (std::vector<int>{1, 2, 3, 52, 53, 12, 19, 12, 22, 12, 25, 12, 51, 29, 30}));
}

// Without PIPELINING every command waits for its reply, RSET included.
TEST(KeptSession, WithoutPipeliningEachCommandGoesAlone) {
  ScriptedSmtpPeer peer(KeepingScript(2, "250-peer.test\r\n250 8BITMIME\r\n"));
  Session session;
  session.Route("mx.test", peer.Port());
  session.KeepConnection = true;
  const auto sends = RecordSends(session);
  ASSERT_EQ(session.Run(), 0);
  ASSERT_EQ(session.Run(), 0) << session.ServerResponse;
  (void)EndKeptSession(session.Kept, session.MailSocket, *session.Clock);
  const std::vector<std::string> commands = {"RSET\r\n", "MAIL FROM:<sender@example.test>\r\n",
                                             "RCPT TO:<to@example.test>\r\n", "DATA\r\n"};
  // RSET is sent once, before the second message, and the other three commands once per message.
  // The counts compare whole sends, so commands joined in one write would not be found.
  for (const std::string& command : commands) {
    EXPECT_EQ(std::count(sends->begin(), sends->end(), command), command == "RSET\r\n" ? 1 : 2)
        << command;
  }
}

// With PIPELINING the replies are read in order and each is checked as it would be without it.
TEST(KeptSession, PipelinedRepliesAreCheckedOneByOne) {
  const std::string two =
      "MAIL FROM:<sender@example.test>\r\nRCPT TO:<to@example.test>\r\n"
      "RCPT TO:<cc@example.test>\r\nDATA\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // to MAIL FROM, the two RCPT TOs and DATA
    int32_t result;
    bool message_sent;
  };
  // The result names the first step that failed, even though DATA has already been sent. After a
  // refused sender the 503 replies must not change the 5, and after two refused recipients the 554
  // to DATA must not turn the 6 into a 7.
  const Case cases[] = {
      {"all accepted", {kSenderOk, kRecipientOk, kRecipientOk, kGoAhead}, 0, true},
      {"one recipient refused", {kSenderOk, "550 no\r\n", kRecipientOk, kGoAhead}, 0, true},
      {"sender refused", {"553 no\r\n", "503 no\r\n", "503 no\r\n", "503 no\r\n"}, 5, false},
      {"every recipient refused",
       {kSenderOk, "550 no\r\n", "550 no\r\n", "554 no valid recipients\r\n"}, 6, false},
      {"DATA refused", {kSenderOk, kRecipientOk, kRecipientOk, "451 later\r\n"}, 7, false},
  };
  for (const Case& c : cases) {
    std::vector<PeerStep> script = {Say(kGreeting), OnLine(kEhloPipelining)};
    // The replies go back in one segment, as a pipelining server may send them.
    std::string together;
    for (const std::string& reply : c.replies) together += reply;
    // The first three commands get an empty reply, and the fourth step, for DATA, sends the four
    // replies together. A session that waited for the answer to MAIL FROM before sending on would
    // get no further.
    script.push_back(OnLine(""));
    script.push_back(OnLine(""));
    script.push_back(OnLine(""));
    script.push_back(OnLine(together));
    if (c.message_sent) script.push_back(OnEndOfData(kQueued));
    ScriptedSmtpPeer peer(script);
    Session session;
    session.Route("mx.test", peer.Port());
    session.KeepConnection = true;
    session.RecipientList = {"to@example.test", "cc@example.test"};
    EXPECT_EQ(session.Run(), c.result) << c.name;
    // The connection is kept after a success and given up after a failure, including one where the
    // server merely refused the envelope.
    EXPECT_EQ(session.Kept.Held(), c.result == 0) << c.name;
    (void)EndKeptSession(session.Kept, session.MailSocket, *session.Clock);
    const std::string received = peer.Received();
    EXPECT_TRUE(received.starts_with(EhloLine() + two)) << c.name << ": " << received;
    // The end mark shows whether the message went out; its absence is expected wherever no usable
    // go-ahead was given.
    EXPECT_EQ(received.find("\r\n.\r\n") != std::string::npos, c.message_sent) << c.name;
  }
}

// RSET tells a kept session that is gone before anything of the message follows (pipelined, its
// reply is read before MAIL FROM's): the message goes once, on a new connection. Past RSET a
// failure is the message's.
TEST(KeptSession, ADeadSessionIsReplacedOnceBeforeTheMessageGoes) {
  struct Case {
    const char* name;
    std::vector<PeerStep> after_first;  // what the first server does after the first message
  };
  // The three ways a kept session can be lost: closed without a word, announced by a 421 while
  // idle, and a 421 in answer to RSET. An empty list of steps stands for the first.
  std::vector<Case> cases;
  cases.push_back({"closed while idle", {}});
  cases.push_back({"421 while idle", {Say("421 4.4.2 idle too long\r\n").After(50ms)}});
  cases.push_back({"RSET answered 421", {OnLine("421 4.3.2 shutting down\r\n").ThenClose()}});
  for (Case& c : cases) {
    std::vector<PeerStep> first = KeepingScript(1);
    if (c.after_first.empty()) first.back().ThenClose();
    for (PeerStep& step : c.after_first) first.push_back(step);
    ScriptedSmtpPeer one(first);
    ScriptedSmtpPeer two(KeepingScript(1));
    Session session;
    session.Route("mx.test", one.Port());
    session.KeepConnection = true;
    session.GenerateLog = 2;
    ASSERT_EQ(session.Run(), 0) << c.name;
    // Gives the close, or the 421 sent after 50 ms, time to arrive before the next message starts.
    std::this_thread::sleep_for(150ms);
    // The host name stays the same while its route changes. The kept session therefore still
    // matches the settings and is tried first, and the new connection can be told apart because it
    // reaches the second peer.
    session.Route("mx.test", two.Port());
    EXPECT_EQ(session.Run(), 0) << c.name << " " << session.ServerResponse;
    EXPECT_TRUE(session.Kept.Held()) << c.name;
    (void)EndKeptSession(session.Kept, session.MailSocket, *session.Clock);
    const std::string first_received = one.Received();
    const std::string second_received = two.Received();
    // The first server may have seen the next envelope (pipelined after RSET), never its data.
    EXPECT_EQ(Dialogue(first_received).find("\r\n.\r\n"),
              Dialogue(first_received).rfind("\r\n.\r\n"))
        << c.name << ": " << first_received;
    EXPECT_TRUE(Dialogue(second_received).starts_with(EhloLine() + "MAIL FROM:"))
        << c.name << ": " << second_received;
    const std::vector<int> entries = EntryNumbers(session.Log());
    // The log must tell that the kept connection was lost and replaced, since the result 0 alone
    // does not show it.
    EXPECT_NE(std::find(entries.begin(), entries.end(), 54), entries.end()) << c.name;
  }
}

TEST(KeptSession, AFailureOnTheKeptSessionEndsItAndIsNotRetried) {
  // RSET is accepted here, so the session counts as alive, and the 452 that follows concerns the
  // message itself.
  std::vector<PeerStep> script = KeepingScript(1);
  script.push_back(OnLine("250 2.0.0 Ok\r\n"));      // RSET
  script.push_back(OnLine("452 4.3.1 full\r\n"));    // MAIL FROM
  ScriptedSmtpPeer peer(script);
  Session session;
  session.Route("mx.test", peer.Port());
  session.KeepConnection = true;
  ASSERT_EQ(session.Run(), 0);
  EXPECT_EQ(session.Run(), 5);
  EXPECT_FALSE(session.Kept.Held());
  EXPECT_FALSE(session.MailSocket->IsConnected());
  // One attempt for both runs: after the refusal the second message is not offered again on a new
  // connection.
  EXPECT_EQ(session.sockets->attempts, std::vector<std::string>{"mx.test"});
}

// The session is ended (with QUIT) rather than used when the next message goes to another
// host, port, security or user, or when it was idle longer than TimeOutSpan.
TEST(KeptSession, IsEndedWhenTheNextMessageGoesElsewhereOrItIdledTooLong) {
  struct Case {
    const char* name;
    std::function<void(Session&, testing::SteppingClock&)> change;
  };
  // The list is compared as it was written: "mx.test,backup.test" begins with the same host and
  // still does not match the kept session.
  const Case cases[] = {
      {"another host list", [](Session& s, auto&) { s.RemoteHost = "other.test"; }},
      {"a longer host list", [](Session& s, auto&) { s.RemoteHost = "mx.test,backup.test"; }},
      {"another port", [](Session& s, auto&) { s.Port = 2525; }},
      {"idle past TimeOutSpan",
       [](Session& s, testing::SteppingClock& clock) {
         // Moves the test clock to one second past the limit, 3 s of idling with TimeOutSpan 2.
         clock.SleepUntil(clock.Now() + std::chrono::seconds(s.TimeOutSpan) + 1s);
       }},
  };
  for (const Case& c : cases) {
    ScriptedSmtpPeer kept(KeepingScript(1));
    ScriptedSmtpPeer fresh(KeepingScript(1));
    Session session;
    const auto clock = std::make_shared<testing::SteppingClock>();
    session.Clock = clock;
    session.Route("mx.test", kept.Port());
    session.KeepConnection = true;
    ASSERT_EQ(session.Run(), 0) << c.name;
    // Both names now lead to the second peer. Routes go by host name, so the row that changes Port
    // reaches it as well.
    session.Route("mx.test", fresh.Port());
    session.Route("other.test", fresh.Port());
    c.change(session, *clock);
    EXPECT_EQ(session.Run(), 0) << c.name;
    (void)EndKeptSession(session.Kept, session.MailSocket, *session.Clock);
    EXPECT_TRUE(kept.Received().ends_with("\r\n.\r\nQUIT\r\n")) << c.name;
    // A new connection has no earlier message to reset, so it must begin with its greeting and no
    // RSET.
    EXPECT_EQ(fresh.Received().find("RSET"), std::string::npos) << c.name;
    EXPECT_EQ(session.sockets->attempts.size(), 2u) << c.name;
  }
}

// A plain session to be kept greets with EHLO; a server without it is greeted with HELO.
TEST(KeptSession, APlainSessionGreetsWithEhloAndFallsBackToHelo) {
  struct Case {
    const char* name;
    std::string ehlo_reply;
    int32_t result;
    std::string dialogue;
  };
  const std::string envelope =
      "MAIL FROM:<sender@example.test>\r\nRCPT TO:<to@example.test>\r\nDATA\r\n";
  // Codes 500 and 502 mean that the command is not known, which leaves HELO as a way on. A 554
  // refuses the client itself, so the session ends with 4 and sends no HELO.
  const Case cases[] = {
      {"EHLO without PIPELINING", "250-peer.test\r\n250 8BITMIME\r\n", 0,
       EhloLine() + envelope + "<message>\r\n.\r\n"},
      {"EHLO unknown (500)", "500 5.5.1 unknown\r\n", 0,
       EhloLine() + HeloLine() + envelope + "<message>\r\n.\r\n"},
      {"EHLO not implemented (502)", "502 5.5.1 no\r\n", 0,
       EhloLine() + HeloLine() + envelope + "<message>\r\n.\r\n"},
      {"EHLO refused otherwise (554)", "554 go away\r\n", 4, EhloLine()},
  };
  for (const Case& c : cases) {
    std::vector<PeerStep> script = {Say(kGreeting), OnLine(c.ehlo_reply)};
    // Adds the answer to HELO for replies starting with "50", which picks out 500 and 502 but
    // neither 554 nor 250.
    if (c.ehlo_reply[0] == '5' && c.ehlo_reply[1] == '0') script.push_back(OnLine(kHeloOk));
    AcceptMessage(script);
    ScriptedSmtpPeer peer(script);
    Session session;
    session.Route("mx.test", peer.Port());
    session.KeepConnection = true;
    EXPECT_EQ(session.Run(), c.result) << c.name;
    (void)EndKeptSession(session.Kept, session.MailSocket, *session.Clock);
    std::string dialogue = Dialogue(peer.Received());
    // Removes the QUIT that EndKeptSession sends after a successful run, 6 characters, so that the
    // rows list just what the session itself said.
    if (dialogue.ends_with("QUIT\r\n")) dialogue.resize(dialogue.size() - 6);
    EXPECT_EQ(dialogue, c.dialogue) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::mail
