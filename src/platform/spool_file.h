// The spool: an unnamed file in a folder that holds a request body while its page runs. It
// has no name from the start (or loses it at once), so no other process can open, plant or
// pre-empt it, and nothing of it stays behind when the process ends, however it ends.
#pragma once

#include <string>

#include "platform/files.h"

namespace letterdove::platform {

// An unnamed file for reading and writing in `folder` (O_TMPFILE, mode 0600). Where the file
// system refuses unnamed files, a random name is created exclusively and unlinked at once.
// Not open on failure; `error` then gets errno.
File CreateSpoolFile(const std::string& folder, int* error = nullptr);

}  // namespace letterdove::platform
