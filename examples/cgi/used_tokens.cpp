/*
 * Lets one of several competing posts win a token by creating a file exclusively, and hands the
 * winner's response to the others through a second file. The object holds only the folder and the
 * lifetime; all state that posts share lies on disk, under names derived from the token. Take
 * comes first: after kClaimed the post calls Keep, after kTaken it calls Answer, which polls until
 * Keep's file appears.
 */
#include "used_tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hex_text.h"

namespace example {
namespace {

// How often a second post looks whether the first one has answered.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

// Reads errno, so it must run before a cleanup call such as close or unlink can overwrite it.
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// write may accept only part of the text, so the loop resumes after the bytes already taken. Empty
// text succeeds without a write.
bool WriteAll(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = write(descriptor, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    written += static_cast<size_t>(done);
  }
  return true;
}

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> ReadAll(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(descriptor);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(descriptor);
  // An empty file gives an empty string, not nullopt, so Answer can tell an empty response from a
  // missing one.
  return text;
}

}  // namespace

std::string UsedTokens::PathOf(const std::string& token, const char* suffix) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashing keeps slashes or odd lengths in a token out of the file name. An empty path signals
  // failure, and callers must test for it.
  if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return folder_ + "/" + HexText(digest, length) + suffix;
}

UsedTokens::Claim UsedTokens::Take(const std::string& token, int64_t now,
                                   std::string& problem) const {
  ForgetExpired(now);
  const std::string path = PathOf(token, ".claim");
  if (path.empty()) {
    problem = "the token's record cannot be named";
    return Claim::kFailed;
  }
  // O_EXCL tests and creates in one step; a separate existence check would let two simultaneous
  // posts both claim the token.
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) return Claim::kTaken;
    problem = Reason("the token's record cannot be made");
    return Claim::kFailed;
  }
  // The file stays empty, as its existence alone is the claim.
  close(descriptor);
  return Claim::kClaimed;
}

bool UsedTokens::Keep(const std::string& token, const std::string& response,
                      std::string& problem) const {
  const std::string path = PathOf(token, ".response");
  if (path.empty()) {
    problem = "the token's record cannot be named";
    return false;
  }
  // Written aside and renamed into place, so that a waiting post reads it whole or not at all.
  const std::string part = path + ".part";
  const int descriptor =
      open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    problem = Reason("the response cannot be kept");
    return false;
  }
  bool kept = WriteAll(descriptor, response);
  if (!kept) problem = Reason("the response cannot be kept");
  // close can report a late write error. It runs even after a failed write, but then the first
  // reason stands.
  if (close(descriptor) != 0 && kept) {
    problem = Reason("the response cannot be kept");
    kept = false;
  }
  if (!kept) {
    unlink(part.c_str());
    return false;
  }
  if (rename(part.c_str(), path.c_str()) != 0) {
    problem = Reason("the response cannot be kept");
    unlink(part.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> UsedTokens::Answer(const std::string& token,
                                              int64_t wait_seconds) const {
  const std::string path = PathOf(token, ".response");
  if (path.empty()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    // Looking before checking the deadline gives even a wait of zero one read.
    if (std::optional<std::string> response = ReadAll(path)) return response;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kLookEvery);
  }
}

// Sweeps every entry by its modification time, whatever its name, so the folder must hold nothing
// else. With now 10000 and a lifetime of 3600, a time of 6399 goes and 6400 stays.
void UsedTokens::ForgetExpired(int64_t now) const {
  // A token lives at most the lifetime from its issue: its records are kept as long.
  DIR* folder = opendir(folder_.c_str());
  if (folder == nullptr) return;
  // This descriptor belongs to the stream; closedir releases it.
  const int descriptor = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat status {};
    if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_mtime < now - lifetime_seconds_) {
      // One another post removed first is gone either way.
      unlinkat(descriptor, entry->d_name, S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0);
    }
  }
  closedir(folder);
}

}  // namespace example
