#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace letterdove::platform {
namespace {

constexpr mode_t kPrivateMode = 0600;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The system reads a path only up to its first NUL: a text holding one would name another file
// than the one asked for.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

File OpenWith(const std::string& path, int flags, mode_t mode) {
  if (HoldsNul(path)) return File();
  return File(OpenRetrying(path.c_str(), flags, mode));
}

// A close interrupted by a signal has still released the descriptor on Linux: never retry it.
bool CloseDescriptor(int fd) { return ::close(fd) == 0 || errno == EINTR; }

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

CreatedFile File::CreateExclusive(const std::string& path) {
  CreatedFile created;
  created.file = OpenWith(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kPrivateMode);
  if (!created.file.IsOpen()) {
    created.error = !HoldsNul(path) && errno == EEXIST ? CreateError::kNameTaken
                                                       : CreateError::kOther;
  }
  return created;
}

// O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer without end. It
// changes nothing for regular files; a pipe's read then fails or ends instead of waiting.
File File::OpenForReading(const std::string& path) {
  return OpenWith(path, O_RDONLY | O_NONBLOCK, 0);
}

bool File::WriteAll(const void* data, size_t length) {
  if (fd_ < 0) return false;
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd_, next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool File::WriteCopyOf(const File& source, uint64_t offset, uint64_t length) {
  if (fd_ < 0 || source.fd_ < 0) return false;
  // The kernel copies whole pages fast only when source and target offsets agree within a
  // page; otherwise it straddles two source pages per target page and a copy through a small
  // buffer that stays in the cache is faster (measured: 256 MiB from offset 486 took 0.09 s
  // through copy_file_range, 0.05 s through a buffer; from offset 0 both 0.055 s). The buffer
  // is 128 KiB: writes of 1 MiB were now and then held up for a second or more by the kernel's
  // throttling of dirty pages, writes of 128 KiB never (1 GiB, 6 runs each).
  constexpr uint64_t kPage = 4096;
  size_t copied = 0;
  while (offset % kPage == 0 && copied < length) {
    auto from = static_cast<off_t>(offset + copied);
    const size_t asked = std::min<size_t>(length - copied, size_t{1} << 30);
    const ssize_t moved = ::copy_file_range(source.fd_, &from, fd_, nullptr, asked, 0);
    if (moved > 0) {
      copied += static_cast<size_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    // Not possible between these files (another file system, an old kernel) or cut short:
    // the rest goes through the buffer.
    if (moved == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
        errno == EOPNOTSUPP || errno == EBADF) {
      break;
    }
    return false;
  }
  if (copied == length) return true;
  const size_t buffer_size = std::min<size_t>(length - copied, size_t{128} << 10);
  const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  while (copied < length) {
    const size_t asked = std::min(buffer_size, length - copied);
    const ssize_t got =
        ::pread(source.fd_, buffer.get(), asked, static_cast<off_t>(offset + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the source ended before `length` did: it changed under us
    if (!WriteAll(buffer.get(), static_cast<size_t>(got))) return false;
    copied += static_cast<size_t>(got);
  }
  return true;
}

long long File::ReadFull(void* buffer, size_t length) {
  if (fd_ < 0) return kNoByteCount;
  char* next = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < length) {
    const ssize_t got = ::read(fd_, next + total, length - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kNoByteCount;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<long long>(total);
}

long long File::Size() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return kNoByteCount;
  return static_cast<long long>(st.st_size);
}

bool File::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

bool File::Close() {
  if (fd_ < 0) return true;
  const bool ok = CloseDescriptor(fd_);
  fd_ = -1;
  return ok;
}

long long ReadSome(int descriptor, void* buffer, size_t length) {
  ssize_t got;
  do {
    got = ::read(descriptor, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? kNoByteCount : got;
}

void WidenPipe(int descriptor) {
  struct stat st{};
  if (::fstat(descriptor, &st) == 0 && S_ISFIFO(st.st_mode)) {
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, 1 << 20));
  }
}

OpenTest TestOpenForReading(const std::string& path) {
  if (HoldsNul(path)) return OpenTest::kMissing;
  File file = File::OpenForReading(path);
  if (file.IsOpen()) return OpenTest::kOk;
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return OpenTest::kMissing;
    default:
      return OpenTest::kOtherFailure;
  }
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return !HoldsNul(path) && ::lstat(path.c_str(), &st) == 0;
}

DeleteResult DeleteFile(const std::string& path) {
  if (HoldsNul(path)) return DeleteResult::kNotFound;
  if (::unlink(path.c_str()) == 0) return DeleteResult::kDeleted;
  switch (errno) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case ETXTBSY:
      return DeleteResult::kAccessRefused;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DeleteResult::kNotFound;
    default:
      return DeleteResult::kOther;
  }
}

namespace {

// A log the component may write: its own regular file, not a second name of another file.
File OpenOwnLog(const std::string& path, int flags) {
  if (path.empty()) return File();
  File file = OpenWith(path, flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                       kPrivateMode);
  struct stat st{};
  if (!file.IsOpen() || ::fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return File();
  }
  return file;
}

std::string WithCrLf(std::string_view text) {
  std::string stored;
  stored.reserve(text.size() + text.size() / 16 + 16);
  for (const char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

}  // namespace

bool AppendLogText(const std::string& path, std::string_view text) {
  File file = OpenOwnLog(path, O_APPEND);
  if (!file.IsOpen()) return false;
  const bool written = file.WriteAll(WithCrLf(text));
  return file.Close() && written;
}

bool AppendLogTextCapped(const std::string& path, std::string_view text, uint64_t limit) {
  File file = OpenOwnLog(path, O_APPEND);
  if (!file.IsOpen()) return false;
  struct stat opened{};
  struct stat named{};
  if (::fstat(file.Descriptor(), &opened) == 0 && static_cast<uint64_t>(opened.st_size) >= limit &&
      ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
      named.st_dev == opened.st_dev) {
    // The full log becomes the previous one (replacing that), and a new one is begun under
    // the same rules.
    if (::rename(path.c_str(), (path + ".1").c_str()) == 0) {
      file.Close();
      file = OpenOwnLog(path, O_APPEND);
      if (!file.IsOpen()) return false;
    }
  }
  const bool written = file.WriteAll(WithCrLf(text));
  return file.Close() && written;
}

bool ReplaceLogFile(const std::string& path, std::string_view text) {
  if (path.empty() || HoldsNul(path)) return false;
  // What stands at the name must be the component's own log, as OpenOwnLog asks: a link or
  // another user's file planted there is left alone.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
    return false;
  }
  // mkstemp creates the file exclusively with mode 0600, so nothing planted at its name is used.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  File file(fd);
  const bool written = file.WriteAll(WithCrLf(text));
  const bool closed = file.Close();
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Emptied only after the checks: O_TRUNC would cut a file that is not ours before they ran.
bool TruncateLogFile(const std::string& path) {
  File file = OpenOwnLog(path, 0);
  if (!file.IsOpen()) return false;
  int result;
  do {
    result = ::ftruncate(file.Descriptor(), 0);
  } while (result != 0 && errno == EINTR);
  return file.Close() && result == 0;
}

bool AppendRecordLine(const std::string& path, std::string_view line) {
  File file = OpenOwnLog(path, O_APPEND);
  if (!file.IsOpen()) return false;
  // WriteAll loops on a short write; a whole line in one write() is what keeps lines apart, and
  // a regular file on a local file system takes it whole.
  const bool written = file.WriteAll(line);
  return file.Close() && written;
}

bool PublishFile(const std::string& temporary, const std::string& path, bool& name_taken) {
  name_taken = false;
  if (HoldsNul(temporary) || HoldsNul(path)) return false;
  int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    moved = ::link(temporary.c_str(), path.c_str());
    if (moved == 0) ::unlink(temporary.c_str());
  }
  if (moved == 0) return true;
  name_taken = errno == EEXIST;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace letterdove::platform
