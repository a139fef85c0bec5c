#include "platform/spool_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/folders.h"
#include "platform/random.h"

namespace letterdove::platform {
namespace {

constexpr size_t kLargestMove = size_t{1} << 30;
constexpr size_t kCopyBuffer = size_t{1} << 20;

File CreateNamedThenUnlinked(const std::string& folder, int* error) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[16];
    if (!FillRandomBytes(random, sizeof random)) {
      if (error != nullptr) *error = EIO;
      return File();
    }
    std::string name = ".letterdove-spool-";
    for (const unsigned char byte : random) name += kDigits[byte & 31];
    const std::string path = JoinPath(folder, name);
    int failure = 0;
    File file = File::CreateExclusive(path, &failure);
    if (file.IsOpen()) {
      if (::unlink(path.c_str()) != 0) {
        if (error != nullptr) *error = errno;
        return File();  // a spool that keeps its name could be read by whoever finds it
      }
      return file;
    }
    if (failure != EEXIST) {
      if (error != nullptr) *error = failure;
      return File();
    }
  }
  if (error != nullptr) *error = EEXIST;
  return File();
}

long long CopyThroughBuffer(int source, File& spool, int64_t most) {
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(most, kCopyBuffer));
  const auto buffer = std::make_unique_for_overwrite<char[]>(wanted);
  ssize_t got;
  do {
    got = ::read(source, buffer.get(), wanted);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  return spool.WriteAll(buffer.get(), static_cast<size_t>(got)) ? got : -1;
}

}  // namespace

File CreateSpoolFile(const std::string& folder, int* error) {
  if (folder.empty() || folder.find('\0') != std::string::npos) {
    if (error != nullptr) *error = ENOENT;
    return File();
  }
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File(fd);
  // The file system or the kernel has no unnamed files; any other failure (no such folder,
  // no right to write) would meet the named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    if (error != nullptr) *error = errno;
    return File();
  }
  return CreateNamedThenUnlinked(folder, error);
}

long long SpoolFromDescriptor(int source, File& spool, int64_t most) {
  if (most <= 0) return 0;
  const size_t asked = static_cast<size_t>(std::min<int64_t>(most, kLargestMove));
  for (;;) {
    const ssize_t moved = ::splice(source, nullptr, spool.Descriptor(), nullptr, asked, 0);
    if (moved >= 0) return moved;
    if (errno == EINTR) continue;
    if (errno != EINVAL) return -1;  // EINVAL: the input is no pipe
    break;
  }
  for (;;) {
    const ssize_t moved =
        ::copy_file_range(source, nullptr, spool.Descriptor(), nullptr, asked, 0);
    if (moved >= 0) return moved;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF) {
      return -1;
    }
    break;
  }
  return CopyThroughBuffer(source, spool, most);
}

}  // namespace letterdove::platform
