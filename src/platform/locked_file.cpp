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

}  // namespace

std::optional<LockedFile> LockedFile::Open(const std::string& path, const Clock& clock,
                                           Deadline deadline) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0600);
  } while (fd < 0 && errno == EINTR);
  File file(fd);
  struct stat st{};
  if (!file.IsOpen() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return std::nullopt;
  }
  while (!TryLock(fd)) {
    if (errno != EWOULDBLOCK || clock.Now() >= deadline) return std::nullopt;
    clock.SleepUntil(std::min(clock.Now() + kLockPoll, deadline));
  }
  return LockedFile(std::move(file));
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
  int result;
  do {
    result = ::ftruncate(file_.Descriptor(), 0);
  } while (result != 0 && errno == EINTR);
  return result == 0 && file_.Rewind() && file_.WriteAll(bytes);
}

}  // namespace letterdove::platform
