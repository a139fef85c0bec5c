#include "upload/upload_error_log.h"

#include "platform/files.h"
#include "platform/folders.h"

namespace letterdove::upload {

std::string UploadLogPath() {
  return platform::ComponentFilePath("LDErrors.log");
}

// A log that cannot be written is passed over: it never changes a member's outcome.
void AppendUploadLog(std::string_view lines) {
  (void)platform::AppendLogText(UploadLogPath(), lines);
}

}  // namespace letterdove::upload
