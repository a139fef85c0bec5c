#include "mail/smtp_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "mail/message_data.h"
#include "mail/session_log.h"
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
  int first;
  int further;
};
constexpr AttemptEntries kHostBeforeComma{6, 7};
constexpr AttemptEntries kLastHost{8, 6};

// A step's failure: the result, the entry before the connection is closed and the one after.
struct Failure {
  int32_t result;
  int entry;
  int closed_entry;
};

class SmtpSession {
 public:
  explicit SmtpSession(CMailEngine& engine) : engine_(engine) {}

  int32_t Run() {
    if (engine_.Sockets == nullptr || !engine_.Sockets->Initialise()) return 13;
    EmptySessionLog(engine_);
    const platform::CalendarTime started = engine_.Clock->Utc();
    Log(1, started);
    Log(2, started);
    Log(3, started);
    Log(4);
    if (engine_.MailSocket != nullptr) engine_.MailSocket->Close();
    engine_.MailSocket = engine_.Sockets->CreateConnection();
    if (!ConnectToHosts()) return Fail({3, 9, 10});
    if (const std::optional<Failure> failure = Dialogue()) return Fail(*failure);
    if (!ClearAttachedFiles()) {
      // The connection is released at once rather than left open until the next session.
      SendText(engine_, "QUIT\r\n");
      engine_.MailSocket->Close();
      return 12;
    }
    return Quit();
  }

 private:
  void Log(int number, const platform::CalendarTime& utc) {
    WriteLogEntry(engine_, FormatLogEntry(number, utc, engine_.Port));
  }
  void Log(int number) { Log(number, engine_.Clock->Utc()); }

  int32_t ReadLoggedReply() {
    const int32_t code = ReadReply(engine_);
    WriteLogEntry(engine_, FormatServerResponseEntry(engine_.ServerResponse));
    return code;
  }

  int32_t Fail(const Failure& failure) {
    engine_.SessionResult = failure.result;
    Log(failure.entry);
    if (engine_.MailSocket != nullptr) engine_.MailSocket->Close();
    Log(failure.closed_entry);
    return failure.result;
  }

  // RemoteHost is the host list itself: it keeps the connected host and those after it.
  bool ConnectToHosts() {
    std::string& hosts = engine_.RemoteHost;
    for (size_t comma; !hosts.empty() && (comma = hosts.find(',')) != std::string::npos;) {
      if (ConnectToHost(hosts.substr(0, comma), kHostBeforeComma)) return true;
      hosts.erase(0, comma + 1);
    }
    return ConnectToHost(hosts, kLastHost);
  }

  // Attempts follow one another, a pause apart, until more whole seconds than TimeOutSpan have
  // passed since the first. Each attempt may last only what is left of that budget.
  bool ConnectToHost(const std::string& host, AttemptEntries entries) {
    const platform::Deadline start = engine_.Clock->Now();
    const platform::Deadline budget_end = start + std::chrono::seconds(engine_.TimeOutSpan + 1);
    if (Attempt(host, budget_end, entries.first)) return true;
    for (;;) {
      std::this_thread::sleep_until(std::min(engine_.Clock->Now() + kAttemptPause, budget_end));
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::seconds>(engine_.Clock->Now() - start);
      if (elapsed.count() > engine_.TimeOutSpan) return false;
      if (Attempt(host, budget_end, entries.further)) return true;
    }
  }

  bool Attempt(const std::string& host, platform::Deadline deadline, int entry_after) {
    Log(5);
    const bool connected =
        engine_.MailSocket != nullptr &&
        engine_.MailSocket->Connect(host, static_cast<uint16_t>(engine_.Port), deadline);
    Log(entry_after);
    return connected;
  }

  std::optional<Failure> Dialogue() {
    if (std::optional<Failure> failure = Greeting()) return failure;
    if (std::optional<Failure> failure = Helo()) return failure;
    if (std::optional<Failure> failure = MailFrom()) return failure;
    if (std::optional<Failure> failure = RcptTo()) return failure;
    return Data();
  }

  std::optional<Failure> Greeting() {
    Log(11);
    if (ReadLoggedReply() != kServiceReady) return Failure{3, 13, 10};
    return std::nullopt;
  }

  std::optional<Failure> Helo() {
    constexpr Failure kFailed{4, 15, 16};
    Log(14);
    if (!SendHelo(engine_, LocalHeloName(*engine_.MailSocket))) return kFailed;
    if (ReadLoggedReply() != kCompleted) return kFailed;
    return std::nullopt;
  }

  std::optional<Failure> MailFrom() {
    constexpr Failure kFailed{5, 17, 18};
    if (SendMailFrom(engine_, engine_.FromAddress) != 0) return kFailed;
    Log(19);
    if (ReadLoggedReply() != kCompleted) return kFailed;
    return std::nullopt;
  }

  // A refused recipient is passed over: the server's answer to the data decides.
  std::optional<Failure> RcptTo() {
    const size_t count = engine_.RecipientList.size();
    for (size_t i = 0; i < count; ++i) {
      if (SendRcptTo(engine_, engine_.RecipientList[i]) != 0) return Failure{6, 20, 21};
      Log(22);
      ReadLoggedReply();
    }
    return std::nullopt;
  }

  std::optional<Failure> Data() {
    if (SendMessageData(engine_) != 0) return Failure{7, 23, 24};
    Log(25);
    if (ReadLoggedReply() != kCompleted) return Failure{7, 26, 27};
    return std::nullopt;
  }

  // From the last file to the first; the first that cannot be deleted stops the clean-up and
  // stays in the lists with every entry before it.
  bool ClearAttachedFiles() {
    if (engine_.ClearAttachments == 0) return true;
    CFormUpload& upload = engine_.Upload;
    for (size_t i = upload.AttachmentList.size(); i > 0; --i) {
      if (platform::DeleteFile(upload.AttachmentList[i - 1]) != platform::DeleteResult::kDeleted) {
        return false;
      }
      upload.RemoveAttachment(i - 1);
    }
    return true;
  }

  // The answer to QUIT is not waited for: the mail is already accepted.
  int32_t Quit() {
    const bool sent = SendText(engine_, "QUIT\r\n");
    engine_.MailSocket->Close();
    if (!sent) {
      engine_.SessionResult = 8;
      return 8;
    }
    Log(28);
    engine_.SessionResult = 0;
    Log(29);
    Log(30);
    return 0;
  }

  CMailEngine& engine_;
};

}  // namespace

int32_t RunSmtpSession(CMailEngine& engine) { return SmtpSession(engine).Run(); }

}  // namespace letterdove::mail
