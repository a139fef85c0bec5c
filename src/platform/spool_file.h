// The spool: an unnamed file in a folder that holds a request body while its page runs. It
// has no name from the start (or loses it at once), so no other process can open, plant or
// pre-empt it, and nothing of it stays behind when the process ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace letterdove::platform {

// An unnamed file for reading and writing in `folder` (O_TMPFILE, mode 0600). Where the file
// system refuses unnamed files, a random name is created exclusively and unlinked at once.
// Not open on failure; `error` then gets errno.
File CreateSpoolFile(const std::string& folder, int* error = nullptr);

// Appends up to `most` bytes read from the descriptor `source` to `spool`, moving them inside
// the kernel where it can (splice from a pipe, copy_file_range from a file) and through a
// buffer otherwise. Answers the bytes moved, 0 at the end of the input, -1 on a failure.
long long SpoolFromDescriptor(int source, File& spool, int64_t most);

}  // namespace letterdove::platform
