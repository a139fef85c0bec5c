#include "used_tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace example {
namespace {

// How often a second post looks whether the first one has answered.
constexpr std::chrono::milliseconds kLookEvery{100};

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string UsedTokens::Path(const std::string& token, const char* suffix) const {
  return folder_ + "/" + Sha256Hex(token) + suffix;
}

bool UsedTokens::Claim(const std::string& token, int64_t now) {
  ForgetExpired(now);
  const int fd = open(Path(token, ".claim").c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void UsedTokens::Keep(const std::string& token, const std::string& answer) {
  const std::string path = Path(token, ".response");
  {
    std::ofstream part(path + ".part", std::ios::binary | std::ios::trunc);
    part << answer;
    if (!part.flush()) return;
  }
  if (rename((path + ".part").c_str(), path.c_str()) != 0) unlink((path + ".part").c_str());
}

std::optional<std::string> UsedTokens::Answer(const std::string& token, int wait_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  const std::string path = Path(token, ".response");
  for (;;) {
    std::ifstream kept(path, std::ios::binary);
    if (kept) return std::string(std::istreambuf_iterator<char>(kept), {});
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kLookEvery);
  }
}

// A token lives at most `lifetime_` seconds from its issue: its records are kept as long.
void UsedTokens::ForgetExpired(int64_t now) {
  DIR* folder = opendir(folder_.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    struct stat status {};
    if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode) && status.st_mtime < now - lifetime_) {
      unlinkat(dirfd(folder), entry->d_name, 0);
    }
  }
  closedir(folder);
}

}  // namespace example
