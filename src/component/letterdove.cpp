#include "letterdove/letterdove.h"

#include <utility>

#include "compose/header_list.h"
#include "component/mail_engine.h"
#include "mail/prepare_send.h"
#include "mail/smtp_session.h"
#include "upload/form_queries.h"
#include "upload/request_intake.h"
#include "upload/upload_save.h"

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

int32_t CLetterdove::OnEndPage() {
  return Guarded(status::kOk, [&] { return upload::ReleasePage(Pages, engine_->Upload); });
}

int32_t CLetterdove::SendMail(const std::string& RemoteHost, const std::string& RecipientAddress,
                              const std::string& RecipientName, const std::string& FromAddress,
                              const std::string& FromName, const std::string& Subject,
                              const std::string& MailData, const std::string& Signature,
                              const std::string& CopyRight) {
  return Guarded(int32_t{7}, [&] {
    const int32_t checked =
        mail::PrepareSend(*engine_, RemoteHost, RecipientAddress, RecipientName, FromAddress,
                          FromName, Subject, MailData, Signature, CopyRight);
    return checked != 0 ? checked : mail::RunSmtpSession(*engine_);
  });
}

int32_t CLetterdove::AttachFile(const std::string& Name, const std::string& UploadPath) {
  return Guarded(int32_t{5}, [&] {
    return ForwardAttachment != 0
               ? upload::ForwardFile(engine_->Upload, Name, UploadPath)
               : upload::SaveUploadedFile(engine_->Upload, Name, UploadPath, *engine_->Clock);
  });
}

std::string CLetterdove::GetValue(const std::string& Name) {
  return Guarded(std::string(), [&] { return upload::GetValue(engine_->Upload, Name); });
}

int32_t CLetterdove::GetFileSize(const std::string& Name) {
  return Guarded(int32_t{-1}, [&] { return upload::GetFileSize(engine_->Upload, Name); });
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
  return Guarded(int32_t{-1}, [&] { return upload::GetFileSizeAt(engine_->Upload, Name, Index); });
}

int32_t CLetterdove::AttachFileAt(const std::string& Name, int32_t Index,
                                  const std::string& UploadPath) {
  return Guarded(int32_t{5}, [&] {
    return upload::SaveUploadedFileAt(engine_->Upload, Name, Index, UploadPath, *engine_->Clock);
  });
}

std::string CLetterdove::GetContentTypeAt(const std::string& Name, int32_t Index) {
  return Guarded(std::string(),
                 [&] { return upload::GetContentTypeAt(engine_->Upload, Name, Index); });
}

int32_t CLetterdove::DeleteAttachedFile(const std::string& FileName, const std::string& FilePath) {
  return Guarded(int32_t{4}, [&] {
    return upload::DeleteAttachedFile(engine_->Upload, FileName, FilePath);
  });
}

int32_t CLetterdove::AddHeader(const std::string& Header, const std::string& Value) {
  return Guarded(int32_t{10}, [&] {
    engine_->HeaderName = Header;
    engine_->HeaderValue = Value;
    const int32_t added = compose::AddHeader(engine_->HeaderList, Header, Value);
    if (added == 0) engine_->HeaderLineText = engine_->HeaderList.back();
    return added;
  });
}

int32_t CLetterdove::DelHeader(const std::string& Header) {
  return Guarded(int32_t{11}, [&] {
    engine_->HeaderName = Header;
    return compose::DelHeader(engine_->HeaderList, Header);
  });
}

}  // namespace letterdove
