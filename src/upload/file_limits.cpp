#include "upload/file_limits.h"

namespace letterdove::upload {

bool DropFilesBeyondLimits(FormEntries& entries, int64_t max_file_bytes, int64_t max_files) {
  if (max_file_bytes <= 0 && max_files <= 0) return false;
  bool dropped = false;
  int64_t files = 0;
  for (FormEntry& entry : entries) {
    if (!entry.IsFile) continue;
    ++files;
    const bool too_large =
        max_file_bytes > 0 && entry.FileSize() > static_cast<uint64_t>(max_file_bytes);
    const bool too_many = max_files > 0 && files > max_files;
    if (too_large || too_many) {
      entry.Dropped = true;
      dropped = true;
    }
  }
  return dropped;
}

}  // namespace letterdove::upload
