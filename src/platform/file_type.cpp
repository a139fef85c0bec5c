#include "platform/file_type.h"

#include <magic.h>

#include <mutex>

namespace letterdove::platform {
namespace {

// A magic_t holds its own buffers and is not safe for two threads at once: the one cookie of
// the process is used under a lock.
class MagicCookie {
 public:
  MagicCookie() {
    // MAGIC_NO_CHECK_COMPRESS: never look inside compressed data (no decompressor is started);
    // the type is what the outer bytes are.
    cookie_ = ::magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
    if (cookie_ != nullptr && ::magic_load(cookie_, nullptr) != 0) {
      ::magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~MagicCookie() {
    if (cookie_ != nullptr) ::magic_close(cookie_);
  }
  MagicCookie(const MagicCookie&) = delete;
  MagicCookie& operator=(const MagicCookie&) = delete;

  FileType Detect(std::string_view bytes) {
    FileType type;
    if (cookie_ == nullptr) return type;
    if (bytes.size() > kFileTypeBytes) bytes = bytes.substr(0, kFileTypeBytes);
    const std::lock_guard<std::mutex> hold(lock_);
    type.media_type = Ask(MAGIC_MIME_TYPE, bytes);
    // Only text has a character set worth asking for (and the question reads the whole
    // sample); everything else is "binary".
    if (type.media_type.starts_with("text/")) {
      type.charset = Ask(MAGIC_MIME_ENCODING, bytes);
    } else if (!type.media_type.empty()) {
      type.charset = "binary";
    }
    return type;
  }

 private:
  std::string Ask(int what, std::string_view bytes) {
    if (::magic_setflags(cookie_, what | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR) != 0) return {};
    const char* answer = ::magic_buffer(cookie_, bytes.data(), bytes.size());
    return answer == nullptr ? std::string() : std::string(answer);
  }

  magic_t cookie_ = nullptr;
  std::mutex lock_;
};

}  // namespace

FileType DetectFileType(std::string_view bytes) {
  static MagicCookie cookie;  // initialised once, thread-safe
  return cookie.Detect(bytes);
}

}  // namespace letterdove::platform
