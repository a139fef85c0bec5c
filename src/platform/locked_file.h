// A small state file that several processes share (the component's caches and budgets), opened
// and held under an exclusive flock(2) lock for as long as the object lives: one process at a
// time reads it, decides and rewrites it, so that racing processes do one piece of work between
// them instead of each doing its own. A replacement is written to a new file and renamed over
// the old one, so a process killed at any moment leaves either the old content or the new, never
// a mix; and a lock dies with its holder, so a killed holder never blocks the next process.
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
  // Replaces the whole content with `bytes`: they go into "<path>.new", locked before it is
  // renamed over the path, and the object holds the new file from then on. False on any
  // failure; the old content then stays as it was.
  [[nodiscard]] bool Replace(std::string_view bytes);

 private:
  LockedFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  File file_;
  std::string path_;
};

}  // namespace letterdove::platform
