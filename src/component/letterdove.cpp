#include "letterdove/letterdove.h"

#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include "compose/dkim_signer.h"
#include "compose/header_list.h"
#include "component/mail_engine.h"
#include "component/message_fields_of.h"
#include "mail/failure_text.h"
#include "guard/submission_budget.h"
#include "guard/submission_check.h"
#include "mail/hand_off.h"
#include "mail/https_post.h"
#include "mail/kept_session.h"
#include "mail/oauth_token.h"
#include "mail/prepare_send.h"
#include "mail/send_record.h"
#include "mail/smtp_session.h"
#include "mail/transport_file.h"
#include "mail/transport_sendmail.h"
#include "platform/event_log.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "upload/form_queries.h"
#include "upload/request_intake.h"
#include "upload/upload_error_log.h"
#include "upload/upload_record.h"
#include "upload/upload_save.h"
#include "letterdove/results.h"

namespace letterdove {
namespace {

// No exception leaves a member: a failure the subsystem did not turn into a code itself (in
// practice memory exhaustion) gives the member's failure answer.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) {
  // Result is deduced from `failure` alone, so what the work returns is converted to that type.
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    // `failure` was built before the work began, so answering after memory has run out takes no
    // new allocation: an integer is copied, a string moved.
    return failure;
  }
}

// What LastError says when a member met a failure its subsystem did not turn into a code.
constexpr const char* kUnexpectedFailure = "the component ran out of memory";

// The message text is the caller's argument, not a copy: the engine looks at it only while the
// call runs.
class TextOfTheCall {
 public:
  explicit TextOfTheCall(CMailEngine& engine) : engine_(engine) {}
  ~TextOfTheCall() { engine_.MailData = {}; }
  TextOfTheCall(const TextOfTheCall&) = delete;
  TextOfTheCall& operator=(const TextOfTheCall&) = delete;

 private:
  CMailEngine& engine_;
};

// Stores SendMail's arguments as PrepareSend leaves them on the engine, and why they do not
// pass in LastError; the envelope too when they pass.
SendMailResult PrepareStored(CMailEngine& engine, mail::SendArguments arguments,
                             bool host_required) {
  mail::PreparedSend prepared =
      mail::PrepareSend(arguments, engine.CC, engine.bCC, engine.ReplyAddress,
                        engine.Security != 0 || !engine.UserName.empty(),
                        engine.Upload.Attachments, host_required);
  engine.RemoteHost = std::move(arguments.RemoteHost);
  engine.RecipientAddress = std::move(arguments.RecipientAddress);
  engine.RecipientName = std::move(arguments.RecipientName);
  engine.FromAddress = std::move(arguments.FromAddress);
  engine.FromName = std::move(arguments.FromName);
  engine.Subject = std::move(arguments.Subject);
  engine.MailData = arguments.MailData;  // a view of the caller's text, for this call only
  engine.Signature = std::move(arguments.Signature);
  engine.CopyRight = std::move(arguments.CopyRight);
  engine.LastError = std::move(prepared.problem);
  if (prepared.result == SendMailResult::kSent) {
    engine.RecipientList = std::move(prepared.envelope.RecipientList);
  }
  return prepared.result;
}

// The DKIM keys of this mail when the three settings are set (none otherwise); false when they
// cannot be used. They are read for each mail and go, OpenSSL wiping them, when it is done.
bool DkimKeysOf(const CMailEngine& engine, std::vector<compose::DkimKey>& keys) {
  if (engine.DkimDomain.empty() || engine.DkimSelector.empty() || engine.DkimKeyFile.empty()) {
    return true;
  }
  return compose::LoadDkimKeys(engine.DkimDomain, engine.DkimSelector, engine.DkimKeyFile, keys);
}

mail::DsnRequest DsnRequestOf(const CMailEngine& engine) {
  return {engine.DsnNotify, engine.DsnReturn};
}

// Runs the session on the engine's state; `bytes` gets the size of the message composed.
SendMailResult SendOverSmtp(CMailEngine& engine, std::span<const compose::DkimKey> dkim_keys,
                            uint64_t& bytes) {
  mail::SessionSettings settings{
      .Sockets = engine.Sockets.get(),
      .Clock = engine.Clock,
      .Port = engine.Port,
      .TimeOutSpan = engine.TimeOutSpan,
      .ClearAttachments = engine.ClearAttachments != 0,
      .RecipientList = engine.RecipientList,
      .Message = MessageFieldsOf(engine),
      .Security = engine.Security,
      .TlsVerify = engine.TlsVerify != 0,
      .TlsCAFile = engine.TlsCAFile,
      .UserName = engine.UserName,
      .Password = engine.Password.View(),
      .AuthMethod = engine.AuthMethod,
      .HeloName = engine.HeloName,
      .RefusedPuts = engine.RefusedPuts,
      .GreetWithEhlo = DsnRequestOf(engine).Wanted() || engine.KeepConnection != 0,
      .Dsn = DsnRequestOf(engine),
      .DkimKeys = dkim_keys,
      .KeepConnection = engine.KeepConnection != 0,
  };
  mail::SessionState state{engine.RemoteHost,     engine.MailSocket,
                           engine.ServerResponse, engine.SessionResult,
                           engine.Upload.Attachments, engine.ComposeWork,
                           engine.MessageID, engine.TlsStatus, engine.OAuthStatus,
                           engine.Kept};
  mail::SessionLog log(engine.LogFilePath, engine.GenerateLog);
  // The puts refused since the last session are logged once, by this one.
  const auto run = [&] {
    mail::SessionOutcome outcome = mail::RunSmtpSession(settings, log, state);
    engine.RefusedPuts.clear();
    bytes = state.MessageBytes;
    engine.LastError = std::move(outcome.problem);
    return outcome.result;
  };
  if (engine.OAuthTokenUrl.empty()) return run();

  // The token endpoint is reached through the same sockets layer and checked as the SMTP
  // server is; the request ends within the session's time span.
  const mail::OAuthSettings oauth{
      .TokenUrl = engine.OAuthTokenUrl,
      .ClientId = engine.OAuthClientId,
      .ClientSecret = engine.OAuthClientSecret.View(),
      .RefreshToken = engine.OAuthRefreshToken.View(),
      .Scope = engine.OAuthScope,
      .CacheFolder = platform::ComponentFolder(),
  };
  const auto transport = [&engine](const mail::HttpsUrl& url, const platform::SecretText& form,
                                   platform::Deadline deadline) {
    return mail::HttpsPostForm({.sockets = engine.Sockets.get(),
                                .clock = engine.Clock,
                                .url = &url,
                                .verify = engine.TlsVerify != 0,
                                .ca_file = engine.TlsCAFile,
                                .deadline = deadline},
                               form);
  };
  mail::OAuthTokenSource tokens(oauth, transport, *engine.Clock, engine.TimeOutSpan);
  settings.OAuth = &tokens;
  return run();
}

mail::HandOffSettings HandOffSettingsOf(const CMailEngine& engine) {
  return {
      .Clock = engine.Clock.get(),
      .TimeOutSpan = engine.TimeOutSpan,
      .SendmailPath = engine.SendmailPath,
      .RecipientList = engine.RecipientList,
      .Message = MessageFieldsOf(engine),
      .Dsn = DsnRequestOf(engine),
      .ClearAttachments = engine.ClearAttachments != 0,
  };
}

// A hand-off leaves no TLS outcome behind: TlsStatus is emptied as an SMTP session empties it.
SendMailResult HandOff(CMailEngine& engine, const mail::Transport& transport,
                       std::span<const compose::DkimKey> dkim_keys, uint64_t& bytes) {
  engine.TlsStatus.clear();
  mail::HandOffSettings settings = HandOffSettingsOf(engine);
  settings.DkimKeys = dkim_keys;
  mail::HandOffState state{engine.ServerResponse, engine.Upload.Attachments, engine.ComposeWork,
                           engine.MessageID};
  const SendMailResult result = transport.kind == mail::Transport::Kind::kSendmail
                                    ? mail::HandToSendmail(settings, state)
                                    : mail::WriteToOutbox(transport.folder, settings, state);
  bytes = state.MessageBytes;
  if (result != SendMailResult::kSent) {
    // What the hand-off met, in its own words where it left any (the program's output).
    const std::string said = mail::OneLine(engine.ServerResponse);
    engine.LastError = (transport.kind == mail::Transport::Kind::kSendmail
                            ? "handing the mail to " + engine.SendmailPath
                            : "writing the mail into " + transport.folder) +
                       ": " + std::string(Describe(result)) + (said.empty() ? "" : ": " + said);
  }
  return result;
}

std::string_view TransportName(mail::Transport::Kind kind) {
  switch (kind) {
    case mail::Transport::Kind::kSmtp: return "smtp";
    case mail::Transport::Kind::kSendmail: return "sendmail";
    case mail::Transport::Kind::kFile: return "file";
  }
  return {};
}

// The first host of the list as it stands after the session: the one connected or tried last.
std::string_view FirstHost(std::string_view hosts) {
  return platform::Trimmed(hosts.substr(0, hosts.find(',')));
}

void RecordSend(const CMailEngine& engine, const mail::Transport& transport,
                SendMailResult result, uint64_t bytes,
                std::chrono::steady_clock::time_point started) {
  if (engine.EventLog.empty()) return;
  const bool smtp = transport.kind == mail::Transport::Kind::kSmtp;
  const mail::SendEvent event{
      .Time = engine.Clock->Utc(),
      .MessageID = bytes > 0 ? std::string_view(engine.MessageID) : std::string_view(),
      .Result = result,
      .Transport = TransportName(transport.kind),
      .Host = smtp ? FirstHost(engine.RemoteHost) : std::string_view(),
      .Port = smtp ? engine.Port : 0,
      .TlsStatus = engine.TlsStatus,
      .UserName = smtp ? std::string_view(engine.UserName) : std::string_view(),
      .ServerResponse = engine.ServerResponse,
      .RecipientList = engine.RecipientList,
      .Bytes = bytes,
      .Milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count(),
  };
  platform::WriteEventRecord(engine.EventLog, mail::SendRecord(event));
}

SendMailResult Send(CMailEngine& engine, mail::SendArguments arguments) {
  const auto started = std::chrono::steady_clock::now();
  const mail::Transport transport =
      mail::ParseTransport(engine.Transport).value_or(mail::Transport{});
  const bool smtp = transport.kind == mail::Transport::Kind::kSmtp;
  // The envelope of a failed check is not this mail's: the record names no recipients then.
  engine.RecipientList.clear();
  uint64_t bytes = 0;
  const TextOfTheCall text(engine);
  SendMailResult result = PrepareStored(engine, std::move(arguments), smtp);
  std::vector<compose::DkimKey> dkim_keys;
  if (result == SendMailResult::kSent && !DkimKeysOf(engine, dkim_keys)) {
    // Nothing is sent unsigned by mistake: the key is found unusable before any connection.
    result = SendMailResult::kDkimKeyUnusable;
  }
  // A kept session carries only the next SMTP message that passed its checks.
  if (result != SendMailResult::kSent || !smtp) {
    (void)mail::EndKeptSession(engine.Kept, engine.MailSocket, *engine.Clock);
  }
  if (result == SendMailResult::kSent) {
    result = smtp ? SendOverSmtp(engine, dkim_keys, bytes)
                  : HandOff(engine, transport, dkim_keys, bytes);
  }
  RecordSend(engine, transport, result, bytes, started);
  return result;
}

SendMailResult Save(CMailEngine& engine, const std::string& path,
                    mail::SendArguments arguments) {
  const TextOfTheCall text(engine);
  SendMailResult result = PrepareStored(engine, std::move(arguments), false);
  if (result != SendMailResult::kSent) return result;
  mail::HandOffState state{engine.ServerResponse, engine.Upload.Attachments, engine.ComposeWork,
                           engine.MessageID};
  return mail::SaveMessageFile(path, HandOffSettingsOf(engine), state);
}

// What AttachFile and AttachFileAt check before a file is saved or queued.
upload::SaveChecks SaveChecksOf(const CMailEngine& engine) {
  return {.allowed_file_types = engine.AllowedFileTypes,
          .virus_scanner = engine.VirusScanner,
          .scan_required = engine.ScanRequired != 0,
          .scanner_link = {.sockets = engine.Sockets.get(),
                           .clock = engine.Clock,
                           .timeout_seconds = engine.TimeOutSpan}};
}

// A server variable of the page's request; empty outside a page or when the host has none.
std::string RequestVariable(const PageObjects& pages, const std::string& name) {
  std::string value;
  if (pages.RequestObject == nullptr || !pages.RequestObject->ServerVariable(name, value)) {
    return {};
  }
  return value;
}

}  // namespace

PageObject::~PageObject() = default;
ScriptingContext::~ScriptingContext() = default;

CLetterdove::CLetterdove() : engine_(std::make_unique<CMailEngine>()) {}

// The page objects still held are released Application first and Request last, then the
// engine goes (closing the connection if one is still open).
CLetterdove::~CLetterdove() {
  // A destructor's body runs before the members are destroyed, which puts these releases ahead of
  // the engine. Left to the members, the order would be the reverse of their declaration.
  Pages.ApplicationObject.reset();
  Pages.SessionObject.reset();
  Pages.ServerObject.reset();
  Pages.ResponseObject.reset();
  Pages.RequestObject.reset();
}

// The intake's record is written at once when EventLog is already set, else by OnEndPage.
int32_t CLetterdove::OnStartPage(ScriptingContext* piUnk) {
  engine_->LastError = kUnexpectedFailure;
  return Guarded(status::kFail, [&] {
    upload::PageBinding binding = upload::BindPage(Pages, engine_->Upload, piUnk);
    engine_->LastError = std::move(binding.problem);
    upload::WriteUploadRecord(engine_->Upload, engine_->EventLog);
    return binding.status;
  });
}

// A session kept open ends with the page: the next page is another visitor's.
int32_t CLetterdove::OnEndPage() {
  return Guarded(status::kOk, [&] {
    (void)mail::EndKeptSession(engine_->Kept, engine_->MailSocket, *engine_->Clock);
    upload::WriteUploadRecord(engine_->Upload, engine_->EventLog);
    return upload::ReleasePage(Pages, engine_->Upload);
  });
}

int32_t CLetterdove::SendMail(const std::string& RemoteHost, const std::string& RecipientAddress,
                              const std::string& RecipientName, const std::string& FromAddress,
                              const std::string& FromName, const std::string& Subject,
                              const std::string& MailData, const std::string& Signature,
                              const std::string& CopyRight) {
  engine_->LastError = kUnexpectedFailure;
  return Guarded(Code(SendMailResult::kDataFailed), [&] {
    return Code(Send(*engine_, {RemoteHost, RecipientAddress, RecipientName, FromAddress,
                                FromName, Subject, MailData, Signature, CopyRight}));
  });
}

int16_t CLetterdove::SaveMessage(const std::string& Path, const std::string& RecipientAddress,
                                 const std::string& RecipientName, const std::string& FromAddress,
                                 const std::string& FromName, const std::string& Subject,
                                 const std::string& MailData, const std::string& Signature,
                                 const std::string& CopyRight) {
  return Guarded(static_cast<int16_t>(Code(SendMailResult::kMailProgramFailed)), [&] {
    return static_cast<int16_t>(Code(Save(*engine_, Path,
                                          {std::string(), RecipientAddress, RecipientName,
                                           FromAddress, FromName, Subject, MailData, Signature,
                                           CopyRight})));
  });
}

void CLetterdove::ForgetAttachments() { engine_->Upload.Attachments.clear(); }

int32_t CLetterdove::CloseConnection() {
  return Guarded(Code(SendMailResult::kQuitFailed), [&] {
    return Code(mail::EndKeptSession(engine_->Kept, engine_->MailSocket, *engine_->Clock)
                    ? SendMailResult::kSent
                    : SendMailResult::kQuitFailed);
  });
}

int32_t CLetterdove::AttachFile(const std::string& Name, const std::string& UploadPath) {
  return Guarded(Code(AttachFileResult::kSaveFailed), [&] {
    const upload::SaveChecks checks = SaveChecksOf(*engine_);
    return Code(ForwardAttachment != 0
                    ? upload::ForwardFile(engine_->Upload, Name, UploadPath, checks)
                    : upload::SaveUploadedFile(engine_->Upload, Name, UploadPath, checks,
                                               *engine_->Clock));
  });
}

std::string CLetterdove::GetValue(const std::string& Name) {
  return Guarded(std::string(), [&] { return upload::GetValue(engine_->Upload, Name); });
}

int32_t CLetterdove::GetFileSize(const std::string& Name) {
  return Guarded(upload::kNoFileSize, [&] { return upload::GetFileSize(engine_->Upload, Name); });
}

std::string CLetterdove::GetFileName(const std::string& Name) {
  return Guarded(std::string(), [&] { return upload::GetFileName(engine_->Upload, Name); });
}

int32_t CLetterdove::GetFileCount(const std::string& Name) {
  return Guarded(int32_t{0}, [&] { return upload::GetFileCount(engine_->Upload, Name); });
}

std::string CLetterdove::GetFileNameAt(const std::string& Name, int32_t Index) {
  return Guarded(std::string(),
                 [&] { return upload::GetFileNameAt(engine_->Upload, Name, Index); });
}

int32_t CLetterdove::GetFileSizeAt(const std::string& Name, int32_t Index) {
  return Guarded(upload::kNoFileSize,
                 [&] { return upload::GetFileSizeAt(engine_->Upload, Name, Index); });
}

int32_t CLetterdove::AttachFileAt(const std::string& Name, int32_t Index,
                                  const std::string& UploadPath) {
  return Guarded(Code(AttachFileResult::kSaveFailed), [&] {
    return Code(upload::SaveUploadedFileAt(engine_->Upload, Name, Index, UploadPath,
                                           SaveChecksOf(*engine_), *engine_->Clock));
  });
}

std::string CLetterdove::GetContentTypeAt(const std::string& Name, int32_t Index) {
  return Guarded(std::string(),
                 [&] { return upload::GetContentTypeAt(engine_->Upload, Name, Index); });
}

std::string CLetterdove::GetDetectedTypeAt(const std::string& Name, int32_t Index) {
  return Guarded(std::string(),
                 [&] { return upload::DetectedTypeAt(engine_->Upload, Name, Index); });
}

int16_t CLetterdove::CheckSubmission() {
  return Guarded(static_cast<int16_t>(Code(SubmissionCheck::kOverNode)), [&] {
    const std::string remote_addr = RequestVariable(Pages, "REMOTE_ADDR");
    const std::string forwarded_for = RequestVariable(Pages, "HTTP_X_FORWARDED_FOR");
    const guard::SubmissionFacts facts{
        .trapped = !engine_->HoneypotField.empty() &&
                   !upload::GetValue(engine_->Upload, engine_->HoneypotField).empty(),
        .remote_addr = remote_addr,
        .forwarded_for = forwarded_for,
        .trusted_proxies = engine_->TrustedProxies,
        .rate_limit = engine_->RateLimit,
        .state_path = platform::ComponentFilePath(guard::kBudgetFileName),
        .lock_wait_seconds = engine_->TimeOutSpan,
    };
    const SubmissionCheck verdict = guard::CheckSubmission(facts, *engine_->Clock);
    // A withheld post leaves its trace for the site, whatever the page shows the visitor.
    if (verdict != SubmissionCheck::kAllowed) {
      upload::AppendUploadLog("Submission\t:\tfrom " + remote_addr + " withheld, CheckSubmission " +
                              std::to_string(Code(verdict)) + " (" +
                              std::string(Describe(verdict)) + ")\r\n");
    }
    return static_cast<int16_t>(Code(verdict));
  });
}

std::string CLetterdove::GetQueryValue(const std::string& Name) {
  return Guarded(std::string(), [&] { return upload::GetQueryValue(engine_->Upload, Name); });
}

int32_t CLetterdove::DeleteAttachedFile(const std::string& FileName, const std::string& FilePath) {
  return Guarded(Code(DeleteFileResult::kOtherFailure), [&] {
    return Code(upload::DeleteAttachedFile(engine_->Upload, FileName, FilePath));
  });
}

int32_t CLetterdove::AddHeader(const std::string& Header, const std::string& Value) {
  return Guarded(Code(HeaderResult::kOutOfMemory), [&] {
    return Code(compose::AddHeader(engine_->HeaderList, Header, Value,
                                   !engine_->ReplyAddress.empty()));
  });
}

int32_t CLetterdove::DelHeader(const std::string& Header) {
  return Guarded(Code(HeaderResult::kNotRemoved), [&] {
    return Code(compose::DelHeader(engine_->HeaderList, Header));
  });
}

}  // namespace letterdove
