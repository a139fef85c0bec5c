#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace letterdove::platform {
namespace {

constexpr mode_t kPrivateMode = 0600;
// How often a lock held by another process is tried again: soon at first (a holder keeps it
// for well under a millisecond), then less often.
constexpr std::chrono::microseconds kFirstRetry{200};
constexpr std::chrono::milliseconds kRetryLimit{10};

int OpenPrivate(const std::string& path, int flags) {
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kPrivateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseQuietly(int fd) {
  // A close interrupted by a signal has still released the descriptor on Linux.
  if (fd >= 0) ::close(fd);
}

// Whether the locked descriptor is still the file under `path`: a holder that replaced the file
// before this process got the lock leaves it holding the lock of a file no longer there.
bool StillThere(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

}  // namespace

LockedFile::~LockedFile() { Release(); }

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockedFile LockedFile::Acquire(const std::string& path, const Clock& clock, Deadline deadline) {
  auto retry = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFirstRetry);
  for (;;) {
    const int fd = OpenPrivate(path, O_RDWR | O_CREAT);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (StillThere(fd, path)) return LockedFile(fd, path);
      CloseQuietly(fd);  // replaced meanwhile: the lock that counts is the new file's
      continue;
    }
    const int error = errno;
    CloseQuietly(fd);
    if (error != EWOULDBLOCK && error != EINTR) return {};
    const Deadline now = clock.Now();
    if (now >= deadline) return {};
    clock.SleepUntil(std::min(deadline, now + retry));
    retry = std::min<std::chrono::steady_clock::duration>(retry * 2, kRetryLimit);
  }
}

bool LockedFile::Read(std::string& content, size_t limit) const {
  content.clear();
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (content.size() + static_cast<size_t>(got) > limit) return false;
    content.append(buffer, static_cast<size_t>(got));
  }
}

bool LockedFile::Replace(std::string_view content) {
  if (fd_ < 0) return false;
  // Only the lock's holder writes the new file, so a leftover of a holder killed while it wrote
  // is its own to remove.
  const std::string next = path_ + ".new";
  if (::unlink(next.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = OpenPrivate(next, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return false;
  const bool written = WriteAllTo(fd, content);
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  if (!written || !closed || ::rename(next.c_str(), path_.c_str()) != 0) {
    (void)::unlink(next.c_str());
    return false;
  }
  return true;
}

void LockedFile::Release() {
  CloseQuietly(std::exchange(fd_, -1));
}

}  // namespace letterdove::platform
