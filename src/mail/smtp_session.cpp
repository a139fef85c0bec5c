#include "mail/smtp_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compose/header_list.h"
#include "compose/message_composer.h"
#include "compose/signed_message.h"
#include "compose/header_block.h"
#include "mail/delivery_notification.h"
#include "mail/ehlo_reply.h"
#include "mail/failure_text.h"
#include "mail/envelope_address.h"
#include "mail/hand_off.h"
#include "mail/kept_session.h"
#include "mail/message_data.h"
#include "mail/smtp_auth.h"
#include "mail/smtp_connection.h"
#include "platform/files.h"
#include "platform/idna.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

constexpr int32_t kServiceReady = 220;
constexpr int32_t kCompleted = 250;
constexpr int32_t kWillForward = 251;
constexpr int32_t kAuthenticated = 235;
constexpr int32_t kAuthContinue = 334;
constexpr int32_t kClosing = 421;
// RFC 5321 section 4.2.4: a server that knows no EHLO answers 500 or 502; it speaks HELO.
constexpr int32_t kSyntaxError = 500;
constexpr int32_t kNotImplemented = 502;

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

// A step's failure: the result, the entry before the connection is closed and the one after,
// what the entry names (the extended dialogue's entries), and for the failure's text the
// setting that mends it and whether the server's reply says more.
struct Failure {
  SendMailResult result;
  LogEntry entry;
  LogEntry closed_entry;
  std::string_view detail = {};
  // A host that fails before the envelope (no greeting, a 4xx to EHLO, a failed handshake)
  // is left for the next one of the list (RFC 5321 section 5).
  bool next_host = false;
  std::string_view hint = {};
  bool with_reply = false;
};

constexpr Failure kNotConnected{SendMailResult::kNoConnection, LogEntry::kConnectionFailed,
                                LogEntry::kClosedAfterConnectionFailed};
constexpr Failure kGreetingFailed{SendMailResult::kNoConnection, LogEntry::kGreetingFailed,
                                  LogEntry::kClosedAfterConnectionFailed, {}, true};
constexpr Failure kHeloFailed{SendMailResult::kHeloRefused, LogEntry::kHeloFailed,
                              LogEntry::kClosedAfterHeloFailed};
// No answer to HELO or EHLO in time, a closed connection or a 4xx: the host is not ready.
constexpr Failure kHeloUnavailable{SendMailResult::kHeloRefused, LogEntry::kHeloFailed,
                                   LogEntry::kClosedAfterHeloFailed, {}, true};
constexpr Failure kMailFromFailed{SendMailResult::kMailFromFailed, LogEntry::kMailFromFailed,
                                  LogEntry::kClosedAfterMailFromFailed};
constexpr Failure kRcptToFailed{SendMailResult::kRecipientFailed, LogEntry::kRcptToFailed,
                                LogEntry::kClosedAfterRcptToFailed};
constexpr Failure kDataNotSent{SendMailResult::kDataFailed, LogEntry::kDataNotSent,
                               LogEntry::kClosedAfterDataNotSent};
constexpr Failure kDataRefused{SendMailResult::kDataFailed, LogEntry::kDataRefused,
                               LogEntry::kClosedAfterDataRefused};
constexpr Failure kDataNotTaken{SendMailResult::kDataFailed, LogEntry::kDataNotTaken,
                                LogEntry::kClosedAfterDataRefused};
constexpr Failure kEveryRecipientRefused{SendMailResult::kRecipientFailed,
                                         LogEntry::kEveryRecipientRefused,
                                         LogEntry::kClosedAfterRcptToFailed};
constexpr Failure kStartTlsUnavailable{SendMailResult::kStartTlsUnavailable,
                                       LogEntry::kStartTlsUnavailable,
                                       LogEntry::kClosedAfterSecureSetupFailed};
constexpr Failure kStartTlsNotOffered{SendMailResult::kStartTlsUnavailable,
                                      LogEntry::kStartTlsUnavailable,
                                      LogEntry::kClosedAfterSecureSetupFailed,
                                      "the server does not offer STARTTLS, which Security 1 needs",
                                      false,
                                      "set Security 2 for a server that speaks TLS at once (port "
                                      "465), or ask the relay's owner for STARTTLS"};

constexpr Failure TlsFailed(std::string_view why) {
  return {SendMailResult::kTlsFailed, LogEntry::kTlsFailed,
          LogEntry::kClosedAfterSecureSetupFailed, why, true};
}
constexpr Failure AuthFailed(std::string_view why, std::string_view hint = {},
                             bool with_reply = false) {
  return {SendMailResult::kAuthFailed, LogEntry::kAuthFailed,
          LogEntry::kClosedAfterSecureSetupFailed, why, false, hint, with_reply};
}
constexpr Failure kCredentialsRefused = AuthFailed("the server refused the credentials",
                                                   "check UserName and Password", true);
constexpr Failure NoOAuthToken(std::string_view why) {
  return {SendMailResult::kNoOAuthToken, LogEntry::kOAuthToken,
          LogEntry::kClosedAfterSecureSetupFailed, why};
}

// The host as a certificate names it: without the blanks around it and an IPv6 literal's
// brackets.
std::string PeerName(std::string_view host) {
  std::string name(platform::Trimmed(host));
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// The envelope as the extended dialogue sends it.
struct Envelope {
  std::string from;
  std::vector<std::string> recipients;
  std::string parameters;  // of MAIL FROM
};

class SmtpSession {
 public:
  SmtpSession(const SessionSettings& settings, SessionLog& log, SessionState& state)
      : settings_(settings), clock_(*settings.Clock), log_(log), state_(state) {
    if (!settings.UserName.empty()) credential_forms_.Add(settings.UserName, settings.Password);
  }

  SessionOutcome Run() {
    if (settings_.Sockets == nullptr || !settings_.Sockets->Initialise()) {
      return {SendMailResult::kSocketsUnavailable, "the sockets layer could not be initialised"};
    }
    log_.Begin();
    const SendMailResult result = Session();
    log_.Finish();
    return {result, std::move(problem_)};
  }

 private:
  SendMailResult Session() {
    const platform::CalendarTime started = clock_.Utc();
    Log(LogEntry::kLogStarted, started);
    Log(LogEntry::kSendingStarts, started);
    Log(LogEntry::kInstantiated, started);
    for (const std::string& property : settings_.RefusedPuts) {
      Log(LogEntry::kPropertyRefused, property);
    }
    if (!settings_.Message.ReplyAddress.empty() &&
        compose::HoldsHeader(settings_.Message.HeaderList, "Reply-To")) {
      Log(LogEntry::kCustomHeaderLeftOut, "Reply-To");
    }
    state_.MessageBytes = 0;
    // Stamped before MAIL FROM: the Message-ID is also the envelope's DSN identifier.
    stamp_ = compose::StampMessage(clock_, settings_.Message.FromAddress);
    signing_time_ = clock_.WallSeconds();
    message_.emplace(settings_.Message, stamp_, state_.ComposeWork);
    const SessionKey key = KeyOf(state_.RemoteHost);
    if (std::optional<SendMailResult> result = OnKeptSession(key)) return *result;
    Log(LogEntry::kSocketCreation);
    if (state_.MailSocket != nullptr) state_.MailSocket->Close();
    state_.MailSocket = settings_.Sockets->CreateConnection(settings_.Clock);
    state_.TlsStatus.clear();
    state_.OAuthStatus.clear();
    SmtpConnection connection(state_.MailSocket.get(), clock_, settings_.TimeOutSpan,
                              state_.ServerResponse);
    connection_ = &connection;
    const bool extended = settings_.Security != 0 || !settings_.UserName.empty();
    // Credentials are never sent outside TLS: with none asked for, nothing is sent at all.
    if (settings_.Security == 0 && !settings_.UserName.empty()) {
      return Fail(AuthFailed("credentials are sent only inside TLS, and Security asks for none",
                             "set Security 1 (STARTTLS) or 2 (TLS at once)"));
    }
    // Addresses and the HELO name are checked once converted, before anything is sent.
    if (std::optional<Failure> failure = EncodeEnvelope()) return Fail(*failure);
    EhloOffer offer;
    std::optional<Failure> failure = OpenOnHosts(connection, extended, offer);
    if (!failure) {
      failure = extended ? ExtendedDialogue(connection, offer) : Dialogue(connection, offer);
    }
    if (failure) return Fail(*failure);
    return Finish(connection, key, offer);
  }

  SessionKey KeyOf(const std::string& hosts) const {
    return SessionKey{.hosts = hosts,
                      .port = settings_.Port,
                      .security = settings_.Security,
                      .verify = settings_.TlsVerify,
                      .ca_file = std::string(settings_.TlsCAFile),
                      .user = std::string(settings_.UserName),
                      .auth_method = std::string(settings_.AuthMethod),
                      .helo = std::string(settings_.HeloName)};
  }

  // The message on the session kept from the last one, when that serves it: answers the
  // session's result, or nothing when a new connection is to carry the message (no session
  // kept, another server, idle too long, or the kept one found dead; a session kept for
  // another server is ended first).
  std::optional<SendMailResult> OnKeptSession(const SessionKey& key) {
    KeptSession& kept = state_.Kept;
    if (!kept.Held()) return std::nullopt;
    const bool serves =
        state_.MailSocket != nullptr && state_.MailSocket->IsConnected() &&
        kept.Serves(key, clock_.Now(), std::chrono::seconds(settings_.TimeOutSpan));
    if (!serves) {
      (void)EndKeptSession(kept, state_.MailSocket, clock_);
      return std::nullopt;
    }
    const EhloOffer offer = kept.Offer();
    connected_host_ = kept.Host();
    kept.Forget();
    Log(LogEntry::kUsingKeptConnection);
    if (std::optional<Failure> failure = EncodeEnvelope()) return Fail(*failure);
    SmtpConnection connection(state_.MailSocket.get(), clock_, settings_.TimeOutSpan,
                              state_.ServerResponse);
    connection_ = &connection;
    // A server that closed, or announced its closing (421) while the session was idle, has
    // left its end or its reply waiting. RSET tells the rest: with PIPELINING it leads the
    // envelope's group, and its reply is read first.
    bool standing = !state_.MailSocket->HasUnreadInput();
    if (!standing) (void)ReadLoggedReply(connection);
    std::optional<Failure> failure;
    if (standing && !offer.pipelining) standing = Reset(connection);
    if (standing) {
      state_.MailSocket->SetSendStallLimit(std::chrono::seconds(settings_.TimeOutSpan));
      reset_first_ = offer.pipelining;
      failure = extended_ ? ExtendedTransaction(connection, offer) : Dialogue(connection, offer);
      standing = !kept_session_lost_;
    }
    if (!standing) {
      // Nothing of this message has reached the server (no byte of it follows before DATA's
      // 354, and RSET's reply comes before that): it goes once, on a new connection.
      Log(LogEntry::kKeptConnectionLost);
      state_.MailSocket->Close();
      closing_announced_ = false;  // the old connection's 421 says nothing of the new one
      reset_first_ = false;
      kept_session_lost_ = false;
      envelope_ = Envelope{};
      needs_smtputf8_ = false;
      return std::nullopt;
    }
    if (failure) return Fail(*failure);
    return Finish(connection, key, offer);
  }

  // RSET on its own; whether the server is ready for a new envelope.
  bool Reset(SmtpConnection& connection) {
    if (!connection.Rset()) return false;
    Log(LogEntry::kSendingRset);
    return ReadLoggedReply(connection) == kCompleted;
  }

  // The clean-up after a message the server accepted, then QUIT, or the session kept.
  SendMailResult Finish(SmtpConnection& connection, const SessionKey& key,
                        const EhloOffer& offer) {
    if (!ClearAttachedFiles()) {
      // The connection is released at once rather than left open until the next session.
      (void)connection.Quit();
      state_.MailSocket->Close();
      NoteProblem("the mail was sent, but the attachment " +
                  OneLine(state_.Attachments.back().path) + " could not be deleted");
      return SendMailResult::kAttachmentNotDeleted;
    }
    // A server that answered 421 anywhere is closing the session, and one that sent more than
    // its replies is out of step: neither is kept.
    if (!settings_.KeepConnection || closing_announced_ || connection.HoldsUnreadReply()) {
      return Quit(connection);
    }
    state_.Kept.Keep(key, offer, connected_host_, clock_.Now());
    Log(LogEntry::kConnectionKept);
    state_.SessionResult = Code(SendMailResult::kSent);
    Log(LogEntry::kMailSent);
    Log(LogEntry::kLogEnds);
    return SendMailResult::kSent;
  }

  void Log(LogEntry entry, const platform::CalendarTime& utc) {
    log_.Write(FormatLogEntry(entry, utc, settings_.Port));
  }
  void Log(LogEntry entry) { Log(entry, clock_.Utc()); }
  void Log(LogEntry entry, std::string_view detail) {
    log_.Write(FormatLogEntry(entry, clock_.Utc(), settings_.Port, detail));
  }

  // Logs the reply just read and answers its code.
  // A reply that echoes a credential keeps it neither in ServerResponse nor in the log.
  int32_t Logged(int32_t code) {
    credential_forms_.Hide(state_.ServerResponse);
    log_.Write(FormatServerResponseEntry(state_.ServerResponse));
    closing_announced_ = closing_announced_ || code == kClosing;
    return code;
  }
  int32_t ReadLoggedReply(SmtpConnection& connection) { return Logged(connection.ReadReply()); }

  SendMailResult Fail(const Failure& failure) {
    state_.SessionResult = Code(failure.result);
    const std::string problem = FailureText(failure);
    Log(failure.entry, failure.detail);
    if (state_.MailSocket != nullptr) state_.MailSocket->Close();
    Log(failure.closed_entry);
    NoteProblem(problem);
    return failure.result;
  }

  // The failure's text for LastError, also written to the log as one entry of its own.
  void NoteProblem(std::string problem) {
    problem_ = std::move(problem);
    Log(LogEntry::kLastError, problem_);
  }

  std::string FailureText(const Failure& failure) const {
    if (failure.entry == LogEntry::kConnectionFailed) return connect_problem_;
    const std::string place = ServerPlace(connected_host_, settings_.Port) + ": ";
    const std::string& reply = state_.ServerResponse;
    const SmtpConnection::Outcome outcome =
        connection_ != nullptr ? connection_->LastOutcome() : SmtpConnection::Outcome::kReplied;
    const int32_t span = settings_.TimeOutSpan;
    const bool extended = settings_.Security != 0 || !settings_.UserName.empty();
    std::string text;
    switch (failure.entry) {
      case LogEntry::kGreetingFailed:
        text = GreetingFailureText(outcome, reply, span, settings_.Port, settings_.Security);
        break;
      case LogEntry::kHeloFailed:
        text = StepFailureText(extended ? "EHLO" : "HELO", outcome, reply, span);
        break;
      case LogEntry::kMailFromFailed: text = StepFailureText("MAIL FROM", outcome, reply, span); break;
      case LogEntry::kRcptToFailed: text = StepFailureText("RCPT TO", outcome, reply, span); break;
      case LogEntry::kEveryRecipientRefused:
        text = "every recipient was refused; the last answer: " + OneLine(reply);
        break;
      case LogEntry::kDataNotSent:
        // After a 354 the message itself failed: its send, or the reading of an attachment.
        text = reply.starts_with("354") && outcome == SmtpConnection::Outcome::kReplied
                   ? "an attachment could not be read while the message was sent"
                   : StepFailureText(reply.starts_with("354") ? "the message" : "DATA", outcome,
                                     reply, span);
        break;
      case LogEntry::kDataRefused: text = StepFailureText("the message", outcome, reply, span); break;
      case LogEntry::kDataNotTaken:
        text = "the server did not take the message within " + std::to_string(span) +
               " s of no progress (TimeOutSpan)";
        break;
      case LogEntry::kTlsFailed:
        text = state_.MailSocket != nullptr && failure.detail == state_.TlsStatus
                   ? TlsFailureText(state_.MailSocket->LastTlsFailure(), state_.TlsStatus,
                                    settings_.Security, span)
                   : "TLS: " + OneLine(failure.detail);
        break;
      case LogEntry::kStartTlsUnavailable:
        text = failure.detail.empty() ? StepFailureText("STARTTLS", outcome, reply, span)
                                      : std::string(failure.detail);
        break;
      case LogEntry::kAuthFailed:
        text = "AUTH: " + std::string(failure.detail);
        if (failure.with_reply && !reply.empty()) text += ": " + OneLine(reply);
        if (connected_host_.empty()) return text + " — " + std::string(failure.hint);
        break;
      case LogEntry::kTooLarge: text = "the message is too large: " + std::string(failure.detail); break;
      case LogEntry::kOAuthToken: text = "OAuth2 token: " + OneLine(failure.detail); break;
      default: text = OneLine(failure.detail); break;
    }
    if (!failure.hint.empty()) {
      text += " — " + std::string(failure.hint);
    } else if (reply.starts_with("530")) {
      // RFC 4954's "authentication required", which servers also answer before STARTTLS.
      text += settings_.Security == 0
                  ? " — set Security 1 (STARTTLS), and UserName and Password for a login"
                  : " — set UserName and Password";
    }
    return place + text;
  }

  // RemoteHost is the host list itself: it keeps the connected host and those after it. A
  // host that cannot be reached is left for the next; so is one that connects but is not
  // ready for mail (its greeting, its answer to HELO or EHLO, its TLS handshake), each host
  // opened and verified on its own. With none left, the last host's failure is the answer.
  std::optional<Failure> OpenOnHosts(SmtpConnection& connection, bool extended,
                                     EhloOffer& offer) {
    std::string& hosts = state_.RemoteHost;
    for (;;) {
      const size_t comma = hosts.empty() ? std::string::npos : hosts.find(',');
      const bool last = comma == std::string::npos;
      const std::string host = last ? hosts : hosts.substr(0, comma);
      if (ConnectToHost(host, last ? kLastHost : kHostBeforeComma)) {
        // A send that makes no progress for the session's time span fails; a slow but steady
        // reader is never cut off.
        state_.MailSocket->SetSendStallLimit(std::chrono::seconds(settings_.TimeOutSpan));
        std::optional<Failure> failure = extended ? OpenExtended(connection, offer)
                                                  : OpenPlain(connection, offer);
        if (!failure) return std::nullopt;
        if (last || !failure->next_host) return failure;
        LeaveHost(host, *failure);
      } else if (last) {
        return kNotConnected;
      }
      hosts.erase(0, comma + 1);
    }
  }

  // Why a connected host was left, in words a page can show.
  std::string HostFailureText(const Failure& failure) const {
    const std::string reply = FirstReplyLine();
    switch (failure.entry) {
      case LogEntry::kGreetingFailed:
        return reply.empty() ? "no greeting came in time" : "the greeting was \"" + reply + "\"";
      case LogEntry::kHeloFailed:
        return reply.empty() ? "no answer to HELO or EHLO came in time"
                             : "HELO or EHLO was answered \"" + reply + "\"";
      default:
        return std::string(failure.detail);
    }
  }

  std::string FirstReplyLine() const {
    std::string line = state_.ServerResponse.substr(0, state_.ServerResponse.find("\r\n"));
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return line;
  }

  void LeaveHost(const std::string& host, const Failure& failure) {
    host_failure_ = host + ": " + HostFailureText(failure);
    Log(LogEntry::kHostLeft, host_failure_);
    state_.MailSocket->Close();
  }

  // Attempts follow one another, a pause apart, until more whole seconds than TimeOutSpan have
  // passed since the first. Each attempt may last only what is left of that budget.
  // A name that does not exist is not asked for again: it fails at once.
  bool ConnectToHost(const std::string& host, AttemptEntries entries) {
    connected_host_ = host;
    const platform::Deadline start = clock_.Now();
    const platform::Deadline budget_end = start + std::chrono::seconds(settings_.TimeOutSpan + 1);
    int attempts = 1;
    if (Attempt(host, budget_end, entries.first)) return true;
    for (;;) {
      if (LastConnectFailure().kind == platform::ConnectFailure::Kind::kNoSuchHost) break;
      clock_.SleepUntil(std::min(clock_.Now() + kAttemptPause, budget_end));
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - start);
      if (elapsed.count() > settings_.TimeOutSpan) break;
      ++attempts;
      if (Attempt(host, budget_end, entries.further)) return true;
    }
    connect_problem_ = ConnectFailureText(
        {.host = platform::Trimmed(host),
         .port = settings_.Port,
         .failure = LastConnectFailure(),
         .attempts = attempts,
         .elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - start),
         .time_out_span = settings_.TimeOutSpan});
    return false;
  }

  platform::ConnectFailure LastConnectFailure() const {
    return state_.MailSocket != nullptr ? state_.MailSocket->LastConnectFailure()
                                        : platform::ConnectFailure{};
  }

  bool Attempt(const std::string& host, platform::Deadline deadline, LogEntry entry_after) {
    Log(LogEntry::kEstablishing);
    const bool connected =
        state_.MailSocket != nullptr &&
        state_.MailSocket->Connect(host, static_cast<uint16_t>(settings_.Port), deadline);
    Log(entry_after);
    return connected;
  }

  // The greeting and HELO.
  std::optional<Failure> OpenPlain(SmtpConnection& connection, EhloOffer& offer) {
    Log(LogEntry::kVerifyingServer);
    if (Logged(connection.Greeting()) != kServiceReady) return kGreetingFailed;

    if (settings_.GreetWithEhlo) return EhloOrHelo(connection, offer);
    return Helo(connection);
  }

  // 250 goes on; no answer (0) or a 4xx says the host is not ready now; anything else refuses.
  static std::optional<Failure> HeloReply(int32_t code) {
    if (code == kCompleted) return std::nullopt;
    if (code == 0 || (code >= 400 && code < 500)) return kHeloUnavailable;
    return kHeloFailed;
  }

  std::optional<Failure> Dialogue(SmtpConnection& connection, const EhloOffer& offer) {
    const bool dsn = UsesDsn(offer);
    const std::string parameters =
        dsn ? MailFromDsnParameters(settings_.Dsn, stamp_.MessageId) : std::string();
    return Transaction(connection, parameters, dsn, offer.pipelining);
  }

  // MAIL FROM with `parameters`, the RCPT TOs and the data; with `pipelining` MAIL FROM, the
  // RCPT TOs and DATA go in one write.
  std::optional<Failure> Transaction(SmtpConnection& connection, const std::string& parameters,
                                     bool dsn, bool pipelining) {
    if (pipelining) return PipelinedTransaction(connection, parameters, dsn);
    if (!connection.MailFrom(envelope_.from, parameters)) return kMailFromFailed;
    Log(LogEntry::kSendingMailFrom);
    if (ReadLoggedReply(connection) != kCompleted) return kMailFromFailed;
    if (std::optional<Failure> failure = RcptTo(connection, envelope_.recipients, dsn)) {
      return failure;
    }
    return Data(connection);
  }

  // RFC 2920: the group's replies come in the order of its commands and are read, logged and
  // checked one by one as they would be without it. Past a failure the rest of the group's
  // replies are not read: the connection closes.
  std::optional<Failure> PipelinedTransaction(SmtpConnection& connection,
                                              const std::string& parameters, bool dsn) {
    connection.StartGroup();
    if (reset_first_ && !connection.Rset()) return kMailFromFailed;
    bool grouped = connection.MailFrom(envelope_.from, parameters);
    for (size_t i = 0; i < envelope_.recipients.size(); ++i) {
      grouped = connection.RcptTo(envelope_.recipients[i], RcptParameters(i, dsn)) && grouped;
    }
    grouped = connection.Data() && grouped;
    const bool sent = connection.SendGroup() && grouped;
    if (reset_first_) {
      // The kept session's check: a failure here leaves the message to a new connection.
      kept_session_lost_ = !sent;
      if (kept_session_lost_) return kMailFromFailed;
      Log(LogEntry::kSendingRset);
      kept_session_lost_ = ReadLoggedReply(connection) != kCompleted;
      if (kept_session_lost_) return kMailFromFailed;
    }
    if (!sent) return kMailFromFailed;
    Log(LogEntry::kSendingMailFrom);
    if (ReadLoggedReply(connection) != kCompleted) return kMailFromFailed;
    size_t accepted = 0;
    for (const std::string& recipient : envelope_.recipients) {
      accepted += RcptReply(connection, recipient) ? 1 : 0;
    }
    if (accepted == 0) return kEveryRecipientRefused;
    const bool sent_content =
        connection.ReadReply() == kDataAccepted &&
        SendMessageContent(connection, *message_, settings_.DkimKeys, signing_time_,
                           state_.ComposeWork, state_.MessageID, state_.MessageBytes);
    message_->Close();
    if (!sent_content) return kDataNotSent;
    return DataReply(connection);
  }

  std::optional<Failure> Helo(SmtpConnection& connection) {
    Log(LogEntry::kSendingHelo);
    if (!connection.Helo(HeloName())) return kHeloFailed;
    return HeloReply(ReadLoggedReply(connection));
  }

  // EHLO, and HELO when the server does not know EHLO: the offer then stays empty.
  std::optional<Failure> EhloOrHelo(SmtpConnection& connection, EhloOffer& offer) {
    Log(LogEntry::kSendingEhlo);
    if (!connection.Ehlo(HeloName())) return kHeloFailed;
    const int32_t code = ReadLoggedReply(connection);
    if (code == kCompleted) {
      offer = ParseEhloReply(state_.ServerResponse);
      return std::nullopt;
    }
    if (code != kSyntaxError && code != kNotImplemented) return HeloReply(code);
    return Helo(connection);
  }

  // DSN parameters go only to a server that offers DSN: another would refuse the commands.
  // That nothing of it was sent is logged.
  bool UsesDsn(const EhloOffer& offer) {
    if (!settings_.Dsn.Wanted()) return false;
    if (!offer.dsn) {
      Log(LogEntry::kDsnNotOffered);
      return false;
    }
    return true;
  }

  std::string HeloName() const {
    if (!helo_name_.empty()) return helo_name_;
    return LocalHeloName(*state_.MailSocket);
  }

  // A refused recipient is passed over (and named in a full log); when every one is refused,
  // no data is sent. With `dsn` each recipient carries its NOTIFY and, as ORCPT, the address
  // the page gave (before its domain was encoded).
  std::optional<Failure> RcptTo(SmtpConnection& connection,
                                std::span<const std::string> recipients, bool dsn) {
    size_t accepted = 0;
    for (size_t i = 0; i < recipients.size(); ++i) {
      if (!connection.RcptTo(recipients[i], RcptParameters(i, dsn))) return kRcptToFailed;
      accepted += RcptReply(connection, recipients[i]) ? 1 : 0;
    }
    if (accepted == 0) return kEveryRecipientRefused;
    return std::nullopt;
  }

  // With `dsn` the `index`-th recipient's NOTIFY and, as ORCPT, the address the page gave
  // (before its domain was encoded).
  std::string RcptParameters(size_t index, bool dsn) const {
    if (!dsn || index >= settings_.RecipientList.size()) return {};
    return RcptToDsnParameters(settings_.Dsn, settings_.RecipientList[index]);
  }

  // Whether the server took `recipient`: the reply to its RCPT TO, logged.
  bool RcptReply(SmtpConnection& connection, const std::string& recipient) {
    Log(LogEntry::kSendingRcptTo);
    const int32_t code = ReadLoggedReply(connection);
    if (code == kCompleted || code == kWillForward) return true;
    Log(LogEntry::kRecipientRefused, recipient);
    return false;
  }

  // The wait for the reply starts once the server has taken the last byte: a server that
  // reads a large message slowly is not cut off while it still reads.
  std::optional<Failure> Data(SmtpConnection& connection) {
    const bool sent = SendMessageData(connection, *message_, settings_.DkimKeys, signing_time_,
                                      state_.ComposeWork, state_.MessageID, state_.MessageBytes);
    // The files are let go before the reply is awaited: once accepted they may be deleted.
    message_->Close();
    if (!sent) return kDataNotSent;
    return DataReply(connection);
  }

  std::optional<Failure> DataReply(SmtpConnection& connection) {
    if (!state_.MailSocket->WaitUntilTaken()) return kDataNotTaken;
    Log(LogEntry::kSendingData);
    const int32_t code = ReadLoggedReply(connection);
    if (code == kCompleted) return std::nullopt;
    // The whole message went out and no answer came: the server may have queued it.
    if (code == 0) Log(LogEntry::kMayHaveBeenDelivered);
    return kDataRefused;
  }

  // The dialogue with EHLO: implicit TLS or STARTTLS, AUTH, SIZE, SMTPUTF8, then as the plain
  // one from MAIL FROM on.
  // Implicit TLS or the greeting, EHLO and STARTTLS: everything before AUTH.
  std::optional<Failure> OpenExtended(SmtpConnection& connection, EhloOffer& offer) {
    if (settings_.Security == 2) {
      if (std::optional<Failure> failure = StartTls()) return failure;
    }
    Log(LogEntry::kVerifyingServer);
    if (Logged(connection.Greeting()) != kServiceReady) return kGreetingFailed;
    if (std::optional<Failure> failure = Ehlo(connection, offer)) return failure;
    if (settings_.Security == 1) {
      if (std::optional<Failure> failure = StartTlsCommand(connection, offer)) return failure;
      if (std::optional<Failure> failure = Ehlo(connection, offer)) return failure;
    }
    return std::nullopt;
  }

  std::optional<Failure> ExtendedDialogue(SmtpConnection& connection, const EhloOffer& offer) {
    if (!settings_.UserName.empty()) {
      if (std::optional<Failure> failure = Authenticate(connection, offer)) return failure;
    }
    return ExtendedTransaction(connection, offer);
  }

  // After AUTH (or on a kept session): SMTPUTF8, SIZE and DSN on MAIL FROM, then the
  // transaction.
  std::optional<Failure> ExtendedTransaction(SmtpConnection& connection, const EhloOffer& offer) {
    if (needs_smtputf8_) {
      if (!offer.smtputf8) {
        return Failure{SendMailResult::kMalformedAddress, LogEntry::kAddressRefused,
                       LogEntry::kClosedAfterMailFromFailed,
                       "a non-ASCII address needs SMTPUTF8, which the server does not offer"};
      }
      envelope_.parameters += " SMTPUTF8";
    }
    if (std::optional<Failure> failure = CheckSize(offer, envelope_)) return failure;
    const bool dsn = UsesDsn(offer);
    if (dsn) envelope_.parameters += MailFromDsnParameters(settings_.Dsn, stamp_.MessageId);
    return Transaction(connection, envelope_.parameters, dsn, offer.pipelining);
  }

  std::optional<Failure> Ehlo(SmtpConnection& connection, EhloOffer& offer) {
    Log(LogEntry::kSendingEhlo);
    if (!connection.Ehlo(HeloName())) return kHeloFailed;
    if (std::optional<Failure> failure = HeloReply(ReadLoggedReply(connection))) return failure;
    offer = ParseEhloReply(state_.ServerResponse);
    return std::nullopt;
  }

  std::optional<Failure> StartTlsCommand(SmtpConnection& connection, const EhloOffer& offer) {
    if (!offer.starttls) return kStartTlsNotOffered;
    Log(LogEntry::kSendingStartTls);
    if (!connection.StartTls()) return kStartTlsUnavailable;
    if (ReadLoggedReply(connection) != kServiceReady) return kStartTlsUnavailable;
    // Bytes that came before the handshake were not asked for: acted on inside TLS they would
    // be an attacker's replies (RFC 3207 section 6, the STARTTLS injection attacks).
    if (connection.HoldsUnreadReply() || state_.MailSocket->HasUnreadInput()) {
      state_.TlsStatus = "the server sent more than its reply to STARTTLS before the handshake";
      return TlsFailed(state_.TlsStatus);
    }
    return StartTls();
  }

  std::optional<Failure> StartTls() {
    platform::TlsOptions options;
    options.verify = settings_.TlsVerify;
    options.ca_file = std::string(settings_.TlsCAFile);
    options.peer_name = PeerName(connected_host_);
    options.port = static_cast<uint16_t>(settings_.Port);
    const platform::Deadline deadline = clock_.Now() + std::chrono::seconds(settings_.TimeOutSpan);
    const bool secured = state_.MailSocket->StartTls(options, deadline, state_.TlsStatus);
    if (!secured) return TlsFailed(state_.TlsStatus);
    Log(LogEntry::kTlsEstablished, state_.TlsStatus);
    return std::nullopt;
  }

  // RFC 4954. Every line that carries a credential is wiped once sent; the log names only the
  // mechanism. A server asking for more than the mechanism needs is not answered further.
  std::optional<Failure> Authenticate(SmtpConnection& connection, const EhloOffer& offer) {
    if (!state_.MailSocket->IsTls()) return AuthFailed("credentials are sent only inside TLS");
    if (!offer.auth) {
      return AuthFailed("the server offers no AUTH", "leave UserName empty for a server that "
                                                     "needs no login");
    }
    const std::optional<AuthMechanism> forced =
        settings_.AuthMethod.empty() ? std::nullopt : MechanismNamed(settings_.AuthMethod);
    std::optional<AuthMechanism> mechanism = ChooseMechanism(forced, offer.auth_mechanisms);
    // With a token endpoint of its own, XOAUTH2 is taken whenever the server offers it.
    if (settings_.OAuth != nullptr && !forced &&
        ChooseMechanism(AuthMechanism::kXoauth2, offer.auth_mechanisms)) {
      mechanism = AuthMechanism::kXoauth2;
    }
    if (!mechanism) {
      return AuthFailed("no mechanism in common with the server",
                        "set AuthMethod to one the server offers, or leave it empty");
    }
    if (*mechanism == AuthMechanism::kXoauth2 && settings_.OAuth != nullptr) {
      return AuthenticateWithOwnToken(connection);
    }
    return AuthExchange(connection, *mechanism, settings_.Password);
  }

  // The token comes from the endpoint (or the cache). A cached token the server refuses may
  // have been revoked or have expired early: it is replaced once and tried again.
  std::optional<Failure> AuthenticateWithOwnToken(SmtpConnection& connection) {
    std::optional<AccessToken> token = settings_.OAuth->Get(state_.OAuthStatus);
    if (!token) return NoOAuthToken(state_.OAuthStatus);
    Log(LogEntry::kOAuthToken, state_.OAuthStatus);
    std::optional<Failure> failure =
        AuthExchange(connection, AuthMechanism::kXoauth2, token->value.View());
    if (!failure || !token->from_cache || failure->result != SendMailResult::kAuthFailed) {
      return failure;
    }
    token = settings_.OAuth->Renew(*token, state_.OAuthStatus);
    if (!token) return NoOAuthToken(state_.OAuthStatus);
    Log(LogEntry::kOAuthToken, state_.OAuthStatus);
    return AuthExchange(connection, AuthMechanism::kXoauth2, token->value.View());
  }

  std::optional<Failure> AuthExchange(SmtpConnection& connection, AuthMechanism mechanism,
                                      std::string_view password) {
    // A token fetched for this session is hidden in the server's replies as the password is.
    if (password != settings_.Password) {
      credential_forms_.Add(settings_.UserName, password);
    }
    Log(LogEntry::kSendingAuth, LoggedAuthCommand(mechanism));
    if (!connection.Send(AuthCommand(mechanism, settings_.UserName, password).View())) {
      return AuthFailed("the command could not be sent");
    }
    int32_t code = ReadLoggedReply(connection);
    if (mechanism == AuthMechanism::kLogin) {
      for (const std::string_view answer : {settings_.UserName, password}) {
        if (code != kAuthContinue) break;
        if (!connection.Send(LoginAnswer(answer).View())) {
          return AuthFailed("the answer could not be sent");
        }
        code = ReadLoggedReply(connection);
      }
    } else if (code == kAuthContinue) {
      // XOAUTH2 answers a refused token with a challenge holding the error: an empty line ends
      // the exchange. Any other mechanism is cancelled.
      (void)connection.Send(mechanism == AuthMechanism::kXoauth2 ? "\r\n" : "*\r\n");
      (void)ReadLoggedReply(connection);
      return kCredentialsRefused;
    }
    if (code != kAuthenticated) return kCredentialsRefused;
    return std::nullopt;
  }

  // Non-ASCII domains go as A-labels, and every address is checked again once converted; a
  // non-ASCII local part needs the server's SMTPUTF8 (checked once EHLO has answered). A
  // HeloName of the page's goes as its A-labels too.
  std::optional<Failure> EncodeEnvelope() {
    constexpr Failure kMalformed{SendMailResult::kMalformedAddress, LogEntry::kAddressRefused,
                                 LogEntry::kClosedAfterMailFromFailed,
                                 "an address is not valid once its domain is converted"};
    const auto encode = [&](std::string_view address, std::string& out) {
      const std::optional<EnvelopeAddress> encoded = EncodeEnvelopeAddress(address);
      if (!encoded) return false;
      needs_smtputf8_ = needs_smtputf8_ || encoded->needs_smtputf8;
      out = encoded->text;
      return true;
    };
    if (!encode(settings_.Message.FromAddress, envelope_.from)) return kMalformed;
    for (const std::string& recipient : settings_.RecipientList) {
      envelope_.recipients.emplace_back();
      if (!encode(recipient, envelope_.recipients.back())) return kMalformed;
    }
    if (!settings_.HeloName.empty()) {
      const std::optional<std::string> helo = platform::DomainToAscii(settings_.HeloName);
      if (!helo) {
        return Failure{SendMailResult::kMalformedAddress, LogEntry::kAddressRefused,
                       LogEntry::kClosedAfterHeloFailed,
                       "HeloName is not a valid host name once converted"};
      }
      helo_name_ = *helo;
    }
    return std::nullopt;
  }

  // RFC 1870: the size is announced with MAIL FROM and held against the server's limit before
  // anything of the message is sent.
  std::optional<Failure> CheckSize(const EhloOffer& offer, Envelope& envelope) {
    if (!offer.size) return std::nullopt;
    // Exact, from the message prepared as the data phase will write it (an unreadable
    // attachment fails later, in the data phase, as without SIZE), its signature fields
    // included. The end marker's CR LF adds an empty line to the message as the server
    // stores it.
    (void)message_->Prepare();
    const uint64_t bound =
        message_->Size().value_or(0) +
        compose::SignatureFieldsSize(settings_.Message, stamp_, settings_.DkimKeys,
                                     signing_time_) +
        2;
    if (offer.size_limit && bound > *offer.size_limit) {
      size_detail_ = std::to_string(bound) + " bytes, the server takes " +
                     std::to_string(*offer.size_limit);
      return Failure{SendMailResult::kMessageTooLarge, LogEntry::kTooLarge,
                     LogEntry::kClosedAfterSecureSetupFailed, size_detail_};
    }
    envelope.parameters.insert(0, " SIZE=" + std::to_string(bound));
    return std::nullopt;
  }

  bool ClearAttachedFiles() {
    return !settings_.ClearAttachments || mail::ClearAttachedFiles(state_.Attachments);
  }

  // The answer to QUIT is not waited for: the mail is already accepted, and stays sent
  // whatever befalls the connection now (a reset, a close, a QUIT that cannot be sent).
  SendMailResult Quit(SmtpConnection& connection) {
    const bool sent = connection.Quit();
    state_.MailSocket->Close();
    if (!sent) Log(LogEntry::kQuitNotSent);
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
  std::string connected_host_;  // the host of the current connection, as in the host list
  std::string size_detail_;     // what a too large message's entry names
  std::string host_failure_;    // the host last left and why
  Envelope envelope_;           // the envelope as sent, addresses converted
  bool needs_smtputf8_ = false;  // a local part holds non-ASCII bytes
  std::string helo_name_;       // the page's HeloName as sent; empty: the machine's name
  CredentialForms credential_forms_;  // hidden in every reply
  compose::MessageStamp stamp_;  // the Date and Message-ID of the message this session sends
  // The message laid out once, for SIZE and the data phase alike.
  std::optional<compose::PreparedMessage> message_;
  int64_t signing_time_ = 0;     // its DKIM signatures' t=
  SmtpConnection* connection_ = nullptr;  // the session's connection while it runs
  std::string connect_problem_;           // why the last host could not be reached
  std::string problem_;                   // why the session failed; empty when it did not
  // The extended dialogue runs with TLS asked for or credentials given.
  const bool extended_ = settings_.Security != 0 || !settings_.UserName.empty();
  bool closing_announced_ = false;  // a reply of the session was 421
  bool reset_first_ = false;        // RSET leads the envelope's group (a kept session)
  bool kept_session_lost_ = false;  // the kept session's RSET found it gone
};

}  // namespace

SessionOutcome RunSmtpSession(const SessionSettings& settings, SessionLog& log,
                              SessionState& state) {
  return SmtpSession(settings, log, state).Run();
}

}  // namespace letterdove::mail
