// A small state file that several processes share (a cache of the component's), opened and
// held under an exclusive flock(2) lock for as long as the object lives: one process at a time
// reads it, decides and rewrites it, so that racing processes do one piece of work between
// them instead of each doing its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"

namespace letterdove::platform {

class LockedFile {
 public:
  // Opens `path` for reading and writing (created with mode 0600 when missing, never through a
  // symbolic link) and waits for its exclusive lock until `deadline` on `clock`. None when the
  // file cannot be opened, is not a regular file of the process's user with one link (a file
  // another user planted is never read or written), or the lock was not had in time.
  [[nodiscard]] static std::optional<LockedFile> Open(const std::string& path, const Clock& clock,
                                                      Deadline deadline);

  LockedFile(LockedFile&&) noexcept = default;
  LockedFile& operator=(LockedFile&&) noexcept = default;
  // Closing the descriptor releases the lock.
  ~LockedFile() = default;

  // The whole content, up to `limit` bytes; none on a read failure or a larger file. The
  // caller owns the text (and wipes it when it holds a secret).
  [[nodiscard]] std::optional<std::string> Read(size_t limit);
  // Replaces the whole content with `bytes`; false on any failure (the content is then
  // undefined: readers must check what they read).
  [[nodiscard]] bool Replace(std::string_view bytes);

 private:
  explicit LockedFile(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace letterdove::platform
