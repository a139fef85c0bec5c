#include "platform/pending_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/folders.h"
#include "platform/random.h"

namespace letterdove::platform {
namespace {

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

PendingFile PendingFile::CreateIn(const std::string& folder, int* error) {
  PendingFile pending;
  const auto fail = [&](int code) {
    if (error != nullptr) *error = code;
    return PendingFile();
  };
  if (folder.empty() || HoldsNul(folder)) return fail(ENOENT);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    pending.file_ = File(fd);
    return pending;
  }
  // Only a file system without unnamed files falls back; any other failure (no such folder,
  // no right to write) would meet the named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name;
    if (!RandomHiddenName(".letterdove-save-", name)) return fail(EIO);
    const std::string path = JoinPath(folder, name);
    CreatedFile created = File::CreateExclusive(path);
    if (created.file.IsOpen()) {
      pending.file_ = std::move(created.file);
      pending.hidden_path_ = path;
      return pending;
    }
    if (created.error != CreateError::kNameTaken) return fail(errno);
  }
  return fail(EEXIST);
}

PendingFile::~PendingFile() { Discard(); }

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), hidden_path_(std::exchange(other.hidden_path_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    hidden_path_ = std::exchange(other.hidden_path_, {});
  }
  return *this;
}

void PendingFile::Discard() {
  file_.Close();
  if (!hidden_path_.empty()) ::unlink(hidden_path_.c_str());
  hidden_path_.clear();
}

CreateError PendingFile::Publish(const std::string& path) {
  if (!file_.IsOpen() || HoldsNul(path)) return CreateError::kOther;
  int linked;
  if (hidden_path_.empty()) {
    // The descriptor's own entry in /proc names the unnamed file (open(2), O_TMPFILE).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_.Descriptor());
    linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    linked = ::renameat2(AT_FDCWD, hidden_path_.c_str(), AT_FDCWD, path.c_str(),
                         RENAME_NOREPLACE);
    if (linked != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No renameat2 here: a hard link is as exclusive; the hidden name goes afterwards.
      linked = ::link(hidden_path_.c_str(), path.c_str());
      if (linked == 0) ::unlink(hidden_path_.c_str());
    }
    if (linked == 0) hidden_path_.clear();
  }
  if (linked != 0) return errno == EEXIST ? CreateError::kNameTaken : CreateError::kOther;
  if (!file_.Close()) {
    ::unlink(path.c_str());  // data may be lost: no partial copy stays under the name
    return CreateError::kOther;
  }
  return CreateError::kNone;
}

}  // namespace letterdove::platform
