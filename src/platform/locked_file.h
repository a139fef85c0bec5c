// A small state file that every process sharing a folder reads and replaces under one
// exclusive lock (flock). A replacement is written to a new file and renamed over the old one,
// so a process killed at any moment leaves either the old content or the new, never a mix; and
// a lock dies with its holder, so a killed holder never blocks the next process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace letterdove::platform {

class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens `path` (created empty with mode 0600 when missing; a symbolic link is never
  // followed) and takes its exclusive lock, waiting until `deadline` on `clock` at most. Not
  // locked when the file cannot be opened or the lock not taken in time.
  [[nodiscard]] static LockedFile Acquire(const std::string& path, const Clock& clock,
                                          Deadline deadline);

  [[nodiscard]] bool IsLocked() const { return fd_ >= 0; }

  // The file's whole content; false when it cannot be read or holds more than `limit` bytes.
  [[nodiscard]] bool Read(std::string& content, size_t limit) const;

  // Replaces the content: `content` goes into "<path>.new", which is renamed over the path.
  // The lock is held until Release. False when the new file cannot be written or renamed (the
  // old content stays).
  [[nodiscard]] bool Replace(std::string_view content);

  // Lets the lock go (closing the file does). Safe to call more than once.
  void Release();

 private:
  LockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace letterdove::platform
