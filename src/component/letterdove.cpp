#include "letterdove/letterdove.h"

#include <utility>

#include "compose/header_list.h"
#include "component/mail_engine.h"
#include "component/message_fields_of.h"
#include "mail/kept_session.h"
#include "mail/https_post.h"
#include "mail/oauth_token.h"
#include "mail/prepare_send.h"
#include "mail/smtp_session.h"
#include "platform/folders.h"
#include "upload/form_queries.h"
#include "upload/request_intake.h"
#include "upload/upload_save.h"
#include "letterdove/results.h"

namespace letterdove {
namespace {

// No exception leaves a member: a failure the subsystem did not turn into a code itself (in
// practice memory exhaustion) gives the member's failure answer.
template <typename Result, typename Work>
Result Guarded(Result failure, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return failure;
  }
}

// Stores SendMail's arguments as PrepareSend leaves them and, when they pass, runs the session
// on the engine's state.
SendMailResult SendPrepared(CMailEngine& engine, mail::SendArguments arguments) {
  mail::PreparedSend prepared =
      mail::PrepareSend(arguments, engine.CC, engine.bCC, engine.ReplyAddress,
                        engine.Security != 0 || !engine.UserName.empty(),
                        engine.Upload.Attachments);
  engine.RemoteHost = std::move(arguments.RemoteHost);
  engine.RecipientAddress = std::move(arguments.RecipientAddress);
  engine.RecipientName = std::move(arguments.RecipientName);
  engine.FromAddress = std::move(arguments.FromAddress);
  engine.FromName = std::move(arguments.FromName);
  engine.Subject = std::move(arguments.Subject);
  engine.Signature = std::move(arguments.Signature);
  engine.CopyRight = std::move(arguments.CopyRight);
  if (prepared.result != SendMailResult::kSent) {
    (void)mail::EndKeptSession(engine.Kept, engine.MailSocket, *engine.Clock);
    return prepared.result;
  }
  engine.RecipientList = std::move(prepared.envelope.RecipientList);

  compose::MessageFields message = MessageFieldsOf(engine);
  message.MailData = arguments.MailData;
  mail::SessionSettings settings{
      .Sockets = engine.Sockets.get(),
      .Clock = engine.Clock,
      .Port = engine.Port,
      .TimeOutSpan = engine.TimeOutSpan,
      .ClearAttachments = engine.ClearAttachments != 0,
      .RecipientList = engine.RecipientList,
      .Message = message,
      .Security = engine.Security,
      .TlsVerify = engine.TlsVerify != 0,
      .TlsCAFile = engine.TlsCAFile,
      .UserName = engine.UserName,
      .Password = engine.Password.View(),
      .AuthMethod = engine.AuthMethod,
      .HeloName = engine.HeloName,
      .KeepConnection = engine.KeepConnection != 0,
  };
  mail::SessionState state{engine.RemoteHost,     engine.MailSocket,
                           engine.ServerResponse, engine.SessionResult,
                           engine.Upload.Attachments, engine.ComposeWork,
                           engine.MessageID, engine.TlsStatus, engine.OAuthStatus,
                           engine.Kept};
  mail::SessionLog log(engine.LogFilePath, engine.GenerateLog);
  if (engine.OAuthTokenUrl.empty()) return mail::RunSmtpSession(settings, log, state);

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
  return mail::RunSmtpSession(settings, log, state);
}

}  // namespace

PageObject::~PageObject() = default;
ScriptingContext::~ScriptingContext() = default;

CLetterdove::CLetterdove() : engine_(std::make_unique<CMailEngine>()) {}

// The page objects still held are released Application first and Request last, then the
// engine goes (closing the connection if one is still open).
CLetterdove::~CLetterdove() {
  Pages.ApplicationObject.reset();
  Pages.SessionObject.reset();
  Pages.ServerObject.reset();
  Pages.ResponseObject.reset();
  Pages.RequestObject.reset();
}

int32_t CLetterdove::OnStartPage(ScriptingContext* piUnk) {
  return Guarded(status::kFail, [&] { return upload::BindPage(Pages, engine_->Upload, piUnk); });
}

// A session kept open ends with the page: the next page is another visitor's.
int32_t CLetterdove::OnEndPage() {
  return Guarded(status::kOk, [&] {
    (void)mail::EndKeptSession(engine_->Kept, engine_->MailSocket, *engine_->Clock);
    return upload::ReleasePage(Pages, engine_->Upload);
  });
}

int32_t CLetterdove::SendMail(const std::string& RemoteHost, const std::string& RecipientAddress,
                              const std::string& RecipientName, const std::string& FromAddress,
                              const std::string& FromName, const std::string& Subject,
                              const std::string& MailData, const std::string& Signature,
                              const std::string& CopyRight) {
  return Guarded(Code(SendMailResult::kDataFailed), [&] {
    return Code(SendPrepared(*engine_, {RemoteHost, RecipientAddress, RecipientName, FromAddress,
                                        FromName, Subject, MailData, Signature, CopyRight}));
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
    return Code(ForwardAttachment != 0 ? upload::ForwardFile(engine_->Upload, Name, UploadPath)
                                       : upload::SaveUploadedFile(engine_->Upload, Name,
                                                                  UploadPath, *engine_->Clock));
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
    return Code(
        upload::SaveUploadedFileAt(engine_->Upload, Name, Index, UploadPath, *engine_->Clock));
  });
}

std::string CLetterdove::GetContentTypeAt(const std::string& Name, int32_t Index) {
  return Guarded(std::string(),
                 [&] { return upload::GetContentTypeAt(engine_->Upload, Name, Index); });
}

int32_t CLetterdove::DeleteAttachedFile(const std::string& FileName, const std::string& FilePath) {
  return Guarded(Code(DeleteFileResult::kOtherFailure), [&] {
    return Code(upload::DeleteAttachedFile(engine_->Upload, FileName, FilePath));
  });
}

int32_t CLetterdove::AddHeader(const std::string& Header, const std::string& Value) {
  return Guarded(Code(HeaderResult::kOutOfMemory), [&] {
    return Code(compose::AddHeader(engine_->HeaderList, Header, Value));
  });
}

int32_t CLetterdove::DelHeader(const std::string& Header) {
  return Guarded(Code(HeaderResult::kNotRemoved), [&] {
    return Code(compose::DelHeader(engine_->HeaderList, Header));
  });
}

}  // namespace letterdove
