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
    cookie_ = ::magic_open(MAGIC_MIME | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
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
    // One pass answers both: "type/subtype; charset=NAME".
    const std::lock_guard<std::mutex> hold(lock_);
    const char* answer = ::magic_buffer(cookie_, bytes.data(), bytes.size());
    if (answer == nullptr) return type;
    const std::string_view text(answer);
    constexpr std::string_view kCharset = "; charset=";
    const size_t at = text.find(kCharset);
    type.media_type = text.substr(0, at);
    type.charset = at == std::string_view::npos ? "binary" : text.substr(at + kCharset.size());
    return type;
  }

 private:
  magic_t cookie_ = nullptr;
  std::mutex lock_;
};

}  // namespace

FileType DetectFileType(std::string_view bytes) {
  static MagicCookie cookie;  // initialised once, thread-safe
  return cookie.Detect(bytes);
}

}  // namespace letterdove::platform
