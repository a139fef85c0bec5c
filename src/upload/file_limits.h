// The limits per file of an upload: MaxFileBytes and MaxFiles.
#pragma once

#include <cstdint>

#include "upload/form_upload.h"

namespace letterdove::upload {

// Marks as dropped each file entry larger than `max_file_bytes` and each file beyond the first
// `max_files` in body order (a limit of 0 is none); the entries stay, with their names. True
// when a file was dropped.
bool DropFilesBeyondLimits(FormEntries& entries, int64_t max_file_bytes, int64_t max_files);

}  // namespace letterdove::upload
