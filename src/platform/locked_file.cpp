#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace letterdove::platform {
namespace {

// How often a process waiting for another's lock looks again. flock has no timed wait; a
// short poll keeps the wait bounded by the caller's deadline.
constexpr std::chrono::milliseconds kLockPoll{5};

bool TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int OpenPrivate(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the descriptor is the process's own regular file, under one name.
bool OwnFile(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
}

// Whether the locked descriptor is still the file under `path`: a holder that replaced the
// file while this process waited leaves it holding the lock of a file no longer there.
bool StillThere(int fd, const std::string& path) {
  struct stat held{};
  struct stat named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::optional<LockedFile> LockedFile::Open(const std::string& path, const Clock& clock,
                                           Deadline deadline) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  for (;;) {
    File file(OpenPrivate(path, O_RDWR | O_CREAT));
    if (!file.IsOpen()) return std::nullopt;
    while (!TryLock(file.Descriptor())) {
      if (errno != EWOULDBLOCK || clock.Now() >= deadline) return std::nullopt;
      clock.SleepUntil(std::min(clock.Now() + kLockPoll, deadline));
    }
    // Whose file it is, and how many names it has, is asked only of the file the path still
    // names once the lock is held: one just replaced has no name left, and is passed by.
    if (StillThere(file.Descriptor(), path)) {
      if (!OwnFile(file.Descriptor())) return std::nullopt;
      return LockedFile(std::move(file), path);
    }
    if (clock.Now() >= deadline) return std::nullopt;
  }
}

std::optional<std::string> LockedFile::Read(size_t limit) {
  const long long size = file_.Size();
  if (size < 0 || static_cast<unsigned long long>(size) > limit || !file_.Rewind()) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  const long long got = file_.ReadFull(bytes.data(), bytes.size());
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

bool LockedFile::Replace(std::string_view bytes) {
  // Only the lock's holder writes the new file, so a leftover of a holder killed while it
  // wrote is its own to remove.
  const std::string next = path_ + ".new";
  if (::unlink(next.c_str()) != 0 && errno != ENOENT) return false;
  File file(OpenPrivate(next, O_RDWR | O_CREAT | O_EXCL));
  // Locked before it takes the path: a process that opens the path next waits for this one.
  if (!file.IsOpen() || !TryLock(file.Descriptor()) || !file.WriteAll(bytes) ||
      ::rename(next.c_str(), path_.c_str()) != 0) {
    (void)::unlink(next.c_str());
    return false;
  }
  file_ = std::move(file);  // lets the old file and its lock go
  return true;
}

}  // namespace letterdove::platform
