#include "upload/upload_error_log.h"

#include "platform/files.h"
#include "platform/folders.h"

namespace letterdove::upload {

std::string UploadLogPath() {
  return platform::ComponentFilePath("LDErrors.log");
}

// A log that cannot be written is passed over: it never changes a member's outcome. Past
// 10 MiB it becomes LDErrors.log.1 and a new one is begun.
void AppendUploadLog(std::string_view lines) {
  constexpr uint64_t kLargestLog = uint64_t{10} << 20;
  (void)platform::AppendLogTextCapped(UploadLogPath(), lines, kLargestLog);
}

}  // namespace letterdove::upload
