#include "upload/request_intake.h"

#include <cerrno>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "upload/multipart_parser.h"

namespace letterdove::upload {
namespace {

constexpr int64_t kLargestRead = 100000;

// The spool file goes with the object, on every way out of the intake: a body left on disk
// would keep an upload readable after its page ended.
class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile() {
    file_.Close();
    if (!path_.empty()) (void)platform::DeleteFile(path_);  // nothing left to tell
  }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Claims the first free name "upload0N.txt" (N from 1) in the component's folder. The
  // exclusive creation is the test, so two intakes never share a file and no existing file is
  // touched.
  bool Create() {
    const std::string folder = platform::ComponentFolder();
    for (unsigned long long number = 1; number != 0; ++number) {
      const std::string path =
          platform::JoinPath(folder, "upload0" + std::to_string(number) + ".txt");
      platform::CreatedFile created = platform::File::CreateExclusive(path);
      if (created.error == platform::CreateError::kNone) {
        file_ = std::move(created.file);
        path_ = path;
        return true;
      }
      if (created.error != platform::CreateError::kNameTaken) return false;
    }
    return false;
  }

  platform::File& File() { return file_; }

 private:
  platform::File file_;
  std::string path_;
};

// Copies the body through the spool file into the upload. A read that fails ends the intake
// with nothing held; a read that brings nothing ends the body early with what arrived; a short
// read counts only the bytes it brought.
void ReadBody(Request& request, int64_t total, CFormUpload& upload, const std::string& delimiter) {
  SpoolFile spool;
  if (!spool.Create()) return;
  std::string chunk;
  int64_t remaining = total;
  int64_t spooled = 0;
  while (remaining > 0) {
    const int64_t asked = remaining < kLargestRead ? remaining : kLargestRead;
    if (!request.BinaryRead(asked, chunk)) return;
    if (chunk.empty()) break;
    const size_t got = chunk.size() < static_cast<size_t>(asked) ? chunk.size()
                                                                 : static_cast<size_t>(asked);
    if (!spool.File().WriteAll(chunk.data(), got)) return;
    spooled += static_cast<int64_t>(got);
    remaining -= static_cast<int64_t>(got);
  }
  if (spooled == 0 || !spool.File().Rewind()) return;

  const auto size = static_cast<size_t>(spooled);
  auto body = std::make_unique_for_overwrite<char[]>(size);
  if (spool.File().ReadFull(body.get(), size) != spooled) return;
  upload.RequestBody = std::move(body);
  upload.RequestBodySize = size;
  ParseMultipartBody(upload.Body(), delimiter, upload.Entries);
}

void ReadUpload(Request& request, CFormUpload& upload) {
  // A second intake must not leave entries pointing into the first body; freeing cannot fail
  // in a way the intake could mend.
  (void)upload.ReleaseUpload();
  upload.NoUpload = 1;
  std::string method;
  std::string content_type;
  if (!request.ServerVariable("REQUEST_METHOD", method) ||
      !request.ServerVariable("CONTENT_TYPE", content_type)) {
    return;
  }
  if (platform::UpperCased(method) != "POST") return;
  const std::string delimiter = DelimiterFromContentType(content_type);
  int64_t total = 0;
  if (!request.TotalBytes(total) || total <= 0) return;
  upload.NoUpload = 0;
  try {
    ReadBody(request, total, upload, delimiter);
  } catch (...) {
    // A body too large for memory, or a request object that throws from a read, leaves the
    // store empty: the intake reports nothing, and the page still starts.
  }
}

}  // namespace

int32_t BindPage(PageObjects& pages, CFormUpload& upload, ScriptingContext* context) {
  if (context == nullptr) return status::kPointer;
  PageObjects taken;
  int32_t result = context->GetRequest(taken.RequestObject);
  if (result == status::kOk) result = context->GetResponse(taken.ResponseObject);
  if (result == status::kOk) result = context->GetServer(taken.ServerObject);
  if (result == status::kOk) result = context->GetSession(taken.SessionObject);
  if (result == status::kOk) result = context->GetApplication(taken.ApplicationObject);
  if (result != status::kOk) return result;  // `taken` releases what it got
  pages = std::move(taken);
  if (pages.RequestObject != nullptr) ReadUpload(*pages.RequestObject, upload);
  return status::kOk;
}

int32_t ReleasePage(PageObjects& pages, CFormUpload& upload) {
  (void)upload.ReleaseUpload();  // OnEndPage answers success whatever the freeing met
  pages.RequestObject.reset();
  pages.ResponseObject.reset();
  pages.ServerObject.reset();
  pages.SessionObject.reset();
  pages.ApplicationObject.reset();
  return status::kOk;
}

}  // namespace letterdove::upload
