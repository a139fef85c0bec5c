#include "platform/folders.h"

#include <cstdlib>

namespace letterdove::platform {
namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string TemporaryFolder() {
  std::string folder = FromEnvironment("TMPDIR");
  return folder.empty() ? std::string("/tmp") : folder;
}

std::string ComponentFolder() {
  std::string folder = FromEnvironment("LETTERDOVE_DIR");
  return folder.empty() ? TemporaryFolder() : folder;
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
