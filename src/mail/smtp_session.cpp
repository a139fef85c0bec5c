#include "mail/smtp_session.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "mail/message_data.h"
#include "mail/smtp_connection.h"
#include "platform/files.h"

namespace letterdove::mail {
namespace {

constexpr int32_t kServiceReady = 220;
constexpr int32_t kCompleted = 250;

// Repeated attempts to a refusing host are spaced out: back to back they would spin a core and,
// with a full log, grow the log by gigabytes within one budget.
constexpr std::chrono::seconds kAttemptPause{1};

// The log entries a connection attempt writes after itself, by position in the host list.
struct AttemptEntries {
  LogEntry first;
  LogEntry further;
};
constexpr AttemptEntries kHostBeforeComma{LogEntry::kEstablished, LogEntry::kEstablishedOnPort};
constexpr AttemptEntries kLastHost{LogEntry::kEstablishedOnPortAgain, LogEntry::kEstablished};

// A step's failure: the result, the entry before the connection is closed and the one after.
struct Failure {
  SendMailResult result;
  LogEntry entry;
  LogEntry closed_entry;
};

constexpr Failure kNotConnected{SendMailResult::kNoConnection, LogEntry::kConnectionFailed,
                                LogEntry::kClosedAfterConnectionFailed};
constexpr Failure kGreetingFailed{SendMailResult::kNoConnection, LogEntry::kGreetingFailed,
                                  LogEntry::kClosedAfterConnectionFailed};
constexpr Failure kHeloFailed{SendMailResult::kHeloRefused, LogEntry::kHeloFailed,
                              LogEntry::kClosedAfterHeloFailed};
constexpr Failure kMailFromFailed{SendMailResult::kMailFromFailed, LogEntry::kMailFromFailed,
                                  LogEntry::kClosedAfterMailFromFailed};
constexpr Failure kRcptToFailed{SendMailResult::kRecipientFailed, LogEntry::kRcptToFailed,
                                LogEntry::kClosedAfterRcptToFailed};
constexpr Failure kDataNotSent{SendMailResult::kDataFailed, LogEntry::kDataNotSent,
                               LogEntry::kClosedAfterDataNotSent};
constexpr Failure kDataRefused{SendMailResult::kDataFailed, LogEntry::kDataRefused,
                               LogEntry::kClosedAfterDataRefused};

class SmtpSession {
 public:
  SmtpSession(const SessionSettings& settings, SessionLog& log, SessionState& state)
      : settings_(settings), clock_(*settings.Clock), log_(log), state_(state) {}

  SendMailResult Run() {
    if (settings_.Sockets == nullptr || !settings_.Sockets->Initialise()) {
      return SendMailResult::kSocketsUnavailable;
    }
    log_.Begin();
    const SendMailResult result = Session();
    log_.Finish();
    return result;
  }

 private:
  SendMailResult Session() {
    const platform::CalendarTime started = clock_.Utc();
    Log(LogEntry::kLogStarted, started);
    Log(LogEntry::kSendingStarts, started);
    Log(LogEntry::kInstantiated, started);
    Log(LogEntry::kSocketCreation);
    if (state_.MailSocket != nullptr) state_.MailSocket->Close();
    state_.MailSocket = settings_.Sockets->CreateConnection(settings_.Clock);
    SmtpConnection connection(state_.MailSocket.get(), clock_, settings_.TimeOutSpan,
                              state_.ServerResponse);
    if (!ConnectToHosts()) return Fail(kNotConnected);
    if (const std::optional<Failure> failure = Dialogue(connection)) return Fail(*failure);
    if (!ClearAttachedFiles()) {
      // The connection is released at once rather than left open until the next session.
      (void)connection.Quit();
      state_.MailSocket->Close();
      return SendMailResult::kAttachmentNotDeleted;
    }
    return Quit(connection);
  }

  void Log(LogEntry entry, const platform::CalendarTime& utc) {
    log_.Write(FormatLogEntry(entry, utc, settings_.Port));
  }
  void Log(LogEntry entry) { Log(entry, clock_.Utc()); }

  // Logs the reply just read and answers its code.
  int32_t Logged(int32_t code) {
    log_.Write(FormatServerResponseEntry(state_.ServerResponse));
    return code;
  }
  int32_t ReadLoggedReply(SmtpConnection& connection) { return Logged(connection.ReadReply()); }

  SendMailResult Fail(const Failure& failure) {
    state_.SessionResult = Code(failure.result);
    Log(failure.entry);
    if (state_.MailSocket != nullptr) state_.MailSocket->Close();
    Log(failure.closed_entry);
    return failure.result;
  }

  // RemoteHost is the host list itself: it keeps the connected host and those after it.
  bool ConnectToHosts() {
    std::string& hosts = state_.RemoteHost;
    for (size_t comma; !hosts.empty() && (comma = hosts.find(',')) != std::string::npos;) {
      if (ConnectToHost(hosts.substr(0, comma), kHostBeforeComma)) return true;
      hosts.erase(0, comma + 1);
    }
    return ConnectToHost(hosts, kLastHost);
  }

  // Attempts follow one another, a pause apart, until more whole seconds than TimeOutSpan have
  // passed since the first. Each attempt may last only what is left of that budget.
  bool ConnectToHost(const std::string& host, AttemptEntries entries) {
    const platform::Deadline start = clock_.Now();
    const platform::Deadline budget_end = start + std::chrono::seconds(settings_.TimeOutSpan + 1);
    if (Attempt(host, budget_end, entries.first)) return true;
    for (;;) {
      clock_.SleepUntil(std::min(clock_.Now() + kAttemptPause, budget_end));
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - start);
      if (elapsed.count() > settings_.TimeOutSpan) return false;
      if (Attempt(host, budget_end, entries.further)) return true;
    }
  }

  bool Attempt(const std::string& host, platform::Deadline deadline, LogEntry entry_after) {
    Log(LogEntry::kEstablishing);
    const bool connected =
        state_.MailSocket != nullptr &&
        state_.MailSocket->Connect(host, static_cast<uint16_t>(settings_.Port), deadline);
    Log(entry_after);
    return connected;
  }

  std::optional<Failure> Dialogue(SmtpConnection& connection) {
    Log(LogEntry::kVerifyingServer);
    if (Logged(connection.Greeting()) != kServiceReady) return kGreetingFailed;

    Log(LogEntry::kSendingHelo);
    if (!connection.Helo(LocalHeloName(*state_.MailSocket))) return kHeloFailed;
    if (ReadLoggedReply(connection) != kCompleted) return kHeloFailed;

    if (!connection.MailFrom(settings_.Message.FromAddress)) return kMailFromFailed;
    Log(LogEntry::kSendingMailFrom);
    if (ReadLoggedReply(connection) != kCompleted) return kMailFromFailed;

    // A refused recipient is passed over: the server's answer to the data decides.
    for (const std::string& recipient : settings_.RecipientList) {
      if (!connection.RcptTo(recipient)) return kRcptToFailed;
      Log(LogEntry::kSendingRcptTo);
      (void)ReadLoggedReply(connection);
    }

    if (!SendMessageData(connection, settings_.Message, clock_, state_.ComposeWork,
                         state_.MessageID)) {
      return kDataNotSent;
    }
    Log(LogEntry::kSendingData);
    if (ReadLoggedReply(connection) != kCompleted) return kDataRefused;
    return std::nullopt;
  }

  // From the last file to the first; the first that cannot be deleted stops the clean-up and
  // stays in the list with every entry before it.
  bool ClearAttachedFiles() {
    if (!settings_.ClearAttachments) return true;
    std::vector<platform::Attachment>& attachments = state_.Attachments;
    while (!attachments.empty()) {
      if (platform::DeleteFile(attachments.back().path) != platform::DeleteResult::kDeleted) {
        return false;
      }
      attachments.pop_back();
    }
    return true;
  }

  // The answer to QUIT is not waited for: the mail is already accepted.
  SendMailResult Quit(SmtpConnection& connection) {
    const bool sent = connection.Quit();
    state_.MailSocket->Close();
    if (!sent) {
      state_.SessionResult = Code(SendMailResult::kQuitFailed);
      return SendMailResult::kQuitFailed;
    }
    Log(LogEntry::kClosedByServer);
    state_.SessionResult = Code(SendMailResult::kSent);
    Log(LogEntry::kMailSent);
    Log(LogEntry::kLogEnds);
    return SendMailResult::kSent;
  }

  const SessionSettings& settings_;
  const platform::Clock& clock_;
  SessionLog& log_;
  SessionState& state_;
};

}  // namespace

SendMailResult RunSmtpSession(const SessionSettings& settings, SessionLog& log,
                              SessionState& state) {
  return SmtpSession(settings, log, state).Run();
}

}  // namespace letterdove::mail
