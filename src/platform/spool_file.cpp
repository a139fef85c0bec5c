#include "platform/spool_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/folders.h"
#include "platform/random.h"

namespace letterdove::platform {
namespace {

File CreateNamedThenUnlinked(const std::string& folder, int* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name;
    if (!RandomHiddenName(".letterdove-spool-", name)) {
      if (error != nullptr) *error = EIO;
      return File();
    }
    const std::string path = JoinPath(folder, name);
    CreatedFile created = File::CreateExclusive(path);
    if (created.file.IsOpen()) {
      if (::unlink(path.c_str()) != 0) {
        if (error != nullptr) *error = errno;
        return File();  // a spool that keeps its name could be read by whoever finds it
      }
      return std::move(created.file);
    }
    if (created.error != CreateError::kNameTaken) {
      if (error != nullptr) *error = errno;
      return File();
    }
  }
  if (error != nullptr) *error = EEXIST;
  return File();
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

}  // namespace letterdove::platform
