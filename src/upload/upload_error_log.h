// The upload error log "LDErrors.log" in the component's folder, which every save appends to
// group by group. The file keeps its text-mode format (each LF stored as CR LF); a log that
// cannot be written is passed over. Past 10 MiB it is renamed to "LDErrors.log.1" (replacing
// the previous one) and a new log is begun.
#pragma once

#include <string>
#include <string_view>

namespace letterdove::upload {

// The log's path: "LDErrors.log" in the component's folder; empty when that folder is unusable.
std::string UploadLogPath();

// Appends one group of lines with its own opening and closing.
void AppendUploadLog(std::string_view lines);

}  // namespace letterdove::upload
