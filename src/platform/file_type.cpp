#include "platform/file_type.h"

#include <dlfcn.h>
#include <magic.h>

#include <mutex>

namespace letterdove::platform {
namespace {

// libmagic is loaded when the first file is judged, not when the library is: a program that
// never sets a type policy runs where libmagic1 is not installed (a wheel on a minimal system),
// and one that does finds no type there, so every file is refused.
constexpr const char* kLibmagic = "libmagic.so.1";

struct Libmagic {
  decltype(&::magic_open) open = nullptr;
  decltype(&::magic_load) load = nullptr;
  decltype(&::magic_buffer) buffer = nullptr;
  decltype(&::magic_close) close = nullptr;

  // The library stays loaded for the process's life: the cookie below outlives every caller.
  bool Load() {
    void* handle = ::dlopen(kLibmagic, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    open = reinterpret_cast<decltype(open)>(::dlsym(handle, "magic_open"));
    load = reinterpret_cast<decltype(load)>(::dlsym(handle, "magic_load"));
    buffer = reinterpret_cast<decltype(buffer)>(::dlsym(handle, "magic_buffer"));
    close = reinterpret_cast<decltype(close)>(::dlsym(handle, "magic_close"));
    return open != nullptr && load != nullptr && buffer != nullptr && close != nullptr;
  }
};

// A magic_t holds its own buffers and is not safe for two threads at once: the one cookie of
// the process is used under a lock.
class MagicCookie {
 public:
  MagicCookie() {
    if (!magic_.Load()) return;
    // MAGIC_NO_CHECK_COMPRESS: never look inside compressed data (no decompressor is started);
    // the type is what the outer bytes are.
    cookie_ = magic_.open(MAGIC_MIME | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
    if (cookie_ != nullptr && magic_.load(cookie_, nullptr) != 0) {
      magic_.close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~MagicCookie() {
    if (cookie_ != nullptr) magic_.close(cookie_);
  }
  MagicCookie(const MagicCookie&) = delete;
  MagicCookie& operator=(const MagicCookie&) = delete;

  FileType Detect(std::string_view bytes) {
    FileType type;
    if (cookie_ == nullptr) return type;
    if (bytes.size() > kFileTypeBytes) bytes = bytes.substr(0, kFileTypeBytes);
    // One pass answers both: "type/subtype; charset=NAME".
    const std::lock_guard<std::mutex> hold(lock_);
    const char* answer = magic_.buffer(cookie_, bytes.data(), bytes.size());
    if (answer == nullptr) return type;
    const std::string_view text(answer);
    constexpr std::string_view kCharset = "; charset=";
    const size_t at = text.find(kCharset);
    type.media_type = text.substr(0, at);
    type.charset = at == std::string_view::npos ? "binary" : text.substr(at + kCharset.size());
    return type;
  }

 private:
  Libmagic magic_;
  magic_t cookie_ = nullptr;
  std::mutex lock_;
};

}  // namespace

FileType DetectFileType(std::string_view bytes) {
  static MagicCookie cookie;  // initialised once, thread-safe
  return cookie.Detect(bytes);
}

}  // namespace letterdove::platform
