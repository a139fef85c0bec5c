#include "upload/upload_error_log.h"

#include "platform/files.h"
#include "platform/folders.h"

namespace letterdove::upload {

std::string UploadLogPath() {
  return platform::ComponentFilePath("LDErrors.log");
}

void AppendUploadLog(std::string_view lines) { platform::AppendLogText(UploadLogPath(), lines); }

}  // namespace letterdove::upload
