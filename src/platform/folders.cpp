#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace letterdove::platform {
namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// /tmp is shared by every user: the folder counts only when it is the process's own, so that no
// one else can read the logs, plant files in it or swap it for a link.
bool IsPrivateFolder(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string UsablePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(path) ? path : std::string();
}

std::string TemporaryFolder() {
  std::string folder = FromEnvironment("TMPDIR");
  return folder.empty() ? std::string("/tmp") : folder;
}

std::string ComponentFolder() {
  std::string folder = FromEnvironment("LETTERDOVE_DIR");
  if (folder.empty()) folder = FromEnvironment("TMPDIR");
  return folder.empty() ? UsablePrivateFolder("/tmp/letterdove-" + std::to_string(::geteuid()))
                        : folder;
}

std::string ComponentFilePath(std::string_view name) {
  const std::string folder = ComponentFolder();
  return folder.empty() ? std::string() : JoinPath(folder, name);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string_view LastPathPiece(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace letterdove::platform
