#include "mail/smtp_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "mail/ehlo_reply.h"
#include "mail/envelope_address.h"
#include "mail/message_data.h"
#include "mail/session_log.h"
#include "mail/smtp_auth.h"
#include "mail/smtp_connection.h"
#include "platform/files.h"
#include "platform/text.h"
#include "letterdove/results.h"

namespace letterdove::mail {
namespace {

constexpr int32_t kServiceReady = 220;
constexpr int32_t kCompleted = 250;
constexpr int32_t kAuthenticated = 235;
constexpr int32_t kAuthContinue = 334;

constexpr int32_t kMalformedAddressResult = Code(SendMailResult::kMalformedAddress);
constexpr int32_t kStartTlsResult = Code(SendMailResult::kStartTlsUnavailable);
constexpr int32_t kTlsResult = Code(SendMailResult::kTlsFailed);
constexpr int32_t kAuthResult = Code(SendMailResult::kAuthFailed);
constexpr int32_t kTooLargeResult = Code(SendMailResult::kMessageTooLarge);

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
  std::string detail = {};  // for the extended dialogue's entries that name something
};

// The host as a certificate names it: without the blanks around it and an IPv6 literal's
// brackets.
std::string PeerName(const std::string& host) {
  std::string name(platform::Trimmed(host));
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// Whether `reply` holds bytes after its first complete reply: a server that sends more than
// it was asked for (a reply injected before the TLS handshake).
bool HoldsMoreThanOneReply(std::string_view reply) {
  size_t at = 0;
  for (;;) {
    const size_t end = reply.find("\r\n", at);
    if (end == std::string_view::npos) return false;
    const bool continued = end - at > 3 && reply[at + 3] == '-';
    at = end + 2;
    if (!continued) return at < reply.size();
  }
}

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
    engine_.TlsStatus.clear();
    const bool extended = engine_.Security != 0 || !engine_.UserName.empty();
    // Credentials are never sent outside TLS: with none asked for, nothing is sent at all.
    if (engine_.Security == 0 && !engine_.UserName.empty()) {
      return Fail({kAuthResult, kAuthFailed, kSecureSetupClosed,
                   "credentials are sent only inside TLS, and Security asks for none"});
    }
    if (!ConnectToHosts()) return Fail({3, 9, 10});
    // A send that makes no progress for the session's time span fails; a slow but steady
    // reader is never cut off.
    engine_.MailSocket->SetSendStallLimit(std::chrono::seconds(engine_.TimeOutSpan));
    const std::optional<Failure> failure = extended ? ExtendedDialogue() : Dialogue();
    if (failure) return Fail(*failure);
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
  void Log(int number, std::string_view detail) {
    WriteLogEntry(engine_, FormatLogEntry(number, engine_.Clock->Utc(), engine_.Port, detail));
  }

  int32_t ReadLoggedReply() {
    const int32_t code = ReadReply(engine_);
    WriteLogEntry(engine_, FormatServerResponseEntry(engine_.ServerResponse));
    return code;
  }

  int32_t Fail(const Failure& failure) {
    engine_.SessionResult = failure.result;
    Log(failure.entry, failure.detail);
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
    connected_host_ = host;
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
    const Failure kFailed{4, 15, 16};
    Log(14);
    if (!SendHelo(engine_, HeloName())) return kFailed;
    if (ReadLoggedReply() != kCompleted) return kFailed;
    return std::nullopt;
  }

  std::optional<Failure> MailFrom() {
    const Failure kFailed{5, 17, 18};
    if (SendMailFrom(engine_, engine_.FromAddress) != 0) return kFailed;
    Log(19);
    if (ReadLoggedReply() != kCompleted) return kFailed;
    return std::nullopt;
  }

  // A refused recipient is passed over (and named in a full log); when every one is refused
  // no data is sent.
  std::optional<Failure> RcptTo(const std::vector<std::string>& recipients) {
    const size_t count = recipients.size();
    size_t accepted = 0;
    for (size_t i = 0; i < count; ++i) {
      if (SendRcptTo(engine_, recipients[i]) != 0) return Failure{6, 20, 21};
      Log(22);
      const int32_t code = ReadLoggedReply();
      if (code == kCompleted || code == 251) {
        ++accepted;
      } else {
        Log(kRecipientRefused, recipients[i]);
      }
    }
    if (accepted == 0) return Failure{6, kEveryRecipientRefused, 21};
    return std::nullopt;
  }
  std::optional<Failure> RcptTo() { return RcptTo(engine_.RecipientList); }

  // The wait for the reply starts once the server has taken the last byte: a server reading a
  // large message slowly is not cut off while it still reads.
  std::optional<Failure> Data() {
    if (SendMessageData(engine_) != 0) return Failure{7, 23, 24};
    if (!engine_.MailSocket->WaitUntilTaken()) return Failure{7, kDataNotTaken, 27};
    Log(25);
    if (ReadLoggedReply() != kCompleted) return Failure{7, 26, 27};
    return std::nullopt;
  }


  std::string HeloName() const {
    return engine_.HeloName.empty() ? LocalHeloName(*engine_.MailSocket) : engine_.HeloName;
  }

  // The dialogue with EHLO: implicit TLS or STARTTLS, AUTH, SIZE, SMTPUTF8, then as the plain
  // one from MAIL FROM on.
  std::optional<Failure> ExtendedDialogue() {
    if (engine_.Security == 2) {
      if (std::optional<Failure> failure = StartTls()) return failure;
    }
    if (std::optional<Failure> failure = Greeting()) return failure;
    EhloOffer offer;
    if (std::optional<Failure> failure = Ehlo(offer)) return failure;
    if (engine_.Security == 1) {
      if (std::optional<Failure> failure = StartTlsCommand(offer)) return failure;
      if (std::optional<Failure> failure = Ehlo(offer)) return failure;
    }
    if (!engine_.UserName.empty()) {
      if (std::optional<Failure> failure = Authenticate(offer)) return failure;
    }
    Envelope envelope;
    if (std::optional<Failure> failure = EncodeEnvelope(offer, envelope)) return failure;
    if (std::optional<Failure> failure = CheckSize(offer, envelope)) return failure;
    if (SendMailFrom(engine_, envelope.from, envelope.parameters) != 0) return Failure{5, 17, 18};
    Log(19);
    if (ReadLoggedReply() != kCompleted) return Failure{5, 17, 18};
    if (std::optional<Failure> failure = RcptTo(envelope.recipients)) return failure;
    return Data();
  }

  std::optional<Failure> Ehlo(EhloOffer& offer) {
    const Failure kFailed{4, 15, 16};
    Log(kSendingEhlo);
    if (!SendEhlo(engine_, HeloName())) return kFailed;
    if (ReadLoggedReply() != kCompleted) return kFailed;
    offer = ParseEhloReply(engine_.ServerResponse);
    return std::nullopt;
  }

  std::optional<Failure> StartTlsCommand(const EhloOffer& offer) {
    const Failure unavailable{kStartTlsResult, kStartTlsUnavailable, kSecureSetupClosed};
    if (!offer.starttls) return unavailable;
    Log(kSendingStartTls);
    if (!SendText(engine_, "STARTTLS\r\n")) return unavailable;
    if (ReadLoggedReply() != kServiceReady) return unavailable;
    // Bytes that came before the handshake were not asked for: acted on inside TLS they would
    // be an attacker's replies (RFC 3207 section 6 and the STARTTLS injection attacks).
    if (HoldsMoreThanOneReply(engine_.ServerResponse) || engine_.MailSocket->HasUnreadInput()) {
      engine_.TlsStatus = "the server sent more than its reply to STARTTLS before the handshake";
      return Failure{kTlsResult, kTlsFailed, kSecureSetupClosed, engine_.TlsStatus};
    }
    return StartTls();
  }

  std::optional<Failure> StartTls() {
    platform::TlsOptions options;
    options.verify = engine_.TlsVerify != 0;
    options.ca_file = engine_.TlsCAFile;
    options.peer_name = PeerName(connected_host_);
    const platform::Deadline deadline =
        engine_.Clock->Now() + std::chrono::seconds(engine_.TimeOutSpan);
    std::string status;
    const bool secured = engine_.MailSocket->StartTls(options, deadline, status);
    engine_.TlsStatus = status;
    if (!secured) return Failure{kTlsResult, kTlsFailed, kSecureSetupClosed, status};
    Log(kTlsEstablished, status);
    return std::nullopt;
  }

  // RFC 4954. Every line that carries a credential is wiped once sent; the log names only the
  // mechanism. A server asking for more than the mechanism needs is not answered further.
  std::optional<Failure> Authenticate(const EhloOffer& offer) {
    const auto failed = [](std::string why) {
      return Failure{kAuthResult, kAuthFailed, kSecureSetupClosed, std::move(why)};
    };
    if (!engine_.MailSocket->IsTls()) return failed("credentials are sent only inside TLS");
    if (!offer.auth) return failed("the server offers no AUTH");
    const std::optional<AuthMechanism> forced =
        engine_.AuthMethod.empty() ? std::nullopt : MechanismNamed(engine_.AuthMethod);
    const std::optional<AuthMechanism> mechanism = ChooseMechanism(forced, offer.auth_mechanisms);
    if (!mechanism) return failed("no mechanism in common with the server");
    Log(kSendingAuth, LoggedAuthCommand(*mechanism));
    const std::string_view password = engine_.Password.View();
    if (!SendText(engine_, AuthCommand(*mechanism, engine_.UserName, password).View())) {
      return failed("the command could not be sent");
    }
    int32_t code = ReadLoggedReply();
    if (*mechanism == AuthMechanism::kLogin) {
      for (const std::string_view answer : {std::string_view(engine_.UserName), password}) {
        if (code != kAuthContinue) break;
        if (!SendText(engine_, LoginAnswer(answer).View())) {
          return failed("the answer could not be sent");
        }
        code = ReadLoggedReply();
      }
    } else if (code == kAuthContinue) {
      // XOAUTH2 answers a refused token with a challenge holding the error: an empty line ends
      // the exchange. Any other mechanism is cancelled.
      SendText(engine_, *mechanism == AuthMechanism::kXoauth2 ? "\r\n" : "*\r\n");
      ReadLoggedReply();
      return failed("the server refused the credentials");
    }
    if (code != kAuthenticated) return failed("the server refused the credentials");
    return std::nullopt;
  }

  struct Envelope {
    std::string from;
    std::vector<std::string> recipients;
    std::string parameters;  // of MAIL FROM
  };

  // Non-ASCII domains go as A-labels; a non-ASCII local part needs the server's SMTPUTF8.
  std::optional<Failure> EncodeEnvelope(const EhloOffer& offer, Envelope& envelope) {
    bool needs_smtputf8 = false;
    const auto encode = [&](const std::string& address, std::string& out) -> bool {
      const std::optional<EnvelopeAddress> encoded = EncodeEnvelopeAddress(address);
      if (!encoded) return false;
      needs_smtputf8 = needs_smtputf8 || encoded->needs_smtputf8;
      out = encoded->text;
      return true;
    };
    const auto malformed = [](const std::string& address) {
      return Failure{kMalformedAddressResult, kAddressRefused, 18,
                     "the domain of " + address + " is not a valid name"};
    };
    if (!encode(engine_.FromAddress, envelope.from)) return malformed(engine_.FromAddress);
    for (const std::string& recipient : engine_.RecipientList) {
      envelope.recipients.emplace_back();
      if (!encode(recipient, envelope.recipients.back())) return malformed(recipient);
    }
    if (needs_smtputf8) {
      if (!offer.smtputf8) {
        return Failure{kMalformedAddressResult, kAddressRefused, 18,
                       "a non-ASCII address needs SMTPUTF8, which the server does not offer"};
      }
      envelope.parameters += " SMTPUTF8";
    }
    return std::nullopt;
  }

  // RFC 1870: the size is announced with MAIL FROM and held against the server's limit before
  // anything of the message is sent.
  std::optional<Failure> CheckSize(const EhloOffer& offer, Envelope& envelope) {
    if (!offer.size) return std::nullopt;
    const uint64_t bound = ComposedSizeBound(engine_);
    if (offer.size_limit && bound > *offer.size_limit) {
      return Failure{kTooLargeResult, kTooLarge, kSecureSetupClosed,
                     "up to " + std::to_string(bound) + " bytes, the server takes " +
                         std::to_string(*offer.size_limit)};
    }
    envelope.parameters.insert(0, " SIZE=" + std::to_string(bound));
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
  std::string connected_host_;  // the host of the current connection, as in the host list
};

}  // namespace

int32_t RunSmtpSession(CMailEngine& engine) { return SmtpSession(engine).Run(); }

}  // namespace letterdove::mail
