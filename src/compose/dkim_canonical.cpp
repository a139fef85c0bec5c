#include "compose/dkim_canonical.h"

#include <cstring>

namespace letterdove::compose {
namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string RelaxedHeaderField(std::string_view field) {
  std::string canonical;
  canonical.reserve(field.size());
  const size_t colon = field.find(':');
  std::string_view name = field.substr(0, colon);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    canonical += c;
  }
  canonical += ':';
  if (colon == std::string_view::npos) return canonical;
  bool blank = false;
  bool started = false;  // the blanks after the colon go
  for (const char c : field.substr(colon + 1)) {
    if (c == '\r' || c == '\n') continue;  // unfolding: the blank after the break stays
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && started) canonical += ' ';
    blank = false;
    started = true;
    canonical += c;
  }
  return canonical;
}

RelaxedBodyHash::RelaxedBodyHash() { buffer_.reserve(kHashBufferBytes); }

void RelaxedBodyHash::Emit(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kHashBufferBytes) {
    sha_.Update(buffer_);
    buffer_.clear();
    if (bytes.size() >= kHashBufferBytes / 2) {
      sha_.Update(bytes);
      return;
    }
  }
  buffer_.append(bytes);
}

void RelaxedBodyHash::Content(std::string_view bytes) {
  for (; pending_line_ends_ > 0; --pending_line_ends_) Emit("\r\n");
  if (pending_blank_) Emit(" ");
  pending_blank_ = false;
  Emit(bytes);
  any_content_ = true;
}

// The first blank or TAB of `bytes` from `at` on, or its size: memchr is a vector loop, and
// base64 and most text hold few blanks.
size_t RelaxedBodyHash::NextBlank(std::string_view bytes, size_t at) {
  const char* begin = bytes.data() + at;
  size_t length = bytes.size() - at;
  const void* blank = std::memchr(begin, ' ', length);
  if (blank != nullptr) length = static_cast<size_t>(static_cast<const char*>(blank) - begin);
  const void* tab = std::memchr(begin, '\t', length);
  if (tab != nullptr) length = static_cast<size_t>(static_cast<const char*>(tab) - begin);
  return at + length;
}

void RelaxedBodyHash::Feed(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const char c = bytes[at];
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {
        pending_blank_ = false;  // blanks at a line's end go
        ++pending_line_ends_;
        ++at;
        continue;
      }
      Content("\r");
    }
    if (c == '\r') {
      pending_cr_ = true;
      ++at;
      continue;
    }
    if (IsBlank(c)) {
      pending_blank_ = true;
      ++at;
      continue;
    }
    // A run up to the next blank is its own canonical form, whatever lines it holds, except
    // for the line ends at its end, which wait for what follows (empty lines at the body's end
    // go), and a CR at the piece's end, whose LF may come with the next piece.
    const size_t end = NextBlank(bytes, at);
    std::string_view run = bytes.substr(at, end - at);
    const bool cut_cr = end == bytes.size() && run.back() == '\r';
    if (cut_cr) run.remove_suffix(1);
    size_t line_ends = 0;
    while (run.size() >= 2 && run.substr(run.size() - 2) == "\r\n") {
      run.remove_suffix(2);
      ++line_ends;
    }
    Content(run);  // never empty: it begins with a byte that is neither CR nor blank
    pending_line_ends_ = line_ends;
    pending_cr_ = cut_cr;
    at = end;
  }
}

bool RelaxedBodyHash::Finish(platform::Sha256Digest& digest) {
  if (pending_cr_) Content("\r");
  pending_cr_ = false;
  // The last line's CR LF, whether it had one or not; the empty lines after it are dropped.
  if (any_content_) {
    pending_line_ends_ = 0;
    pending_blank_ = false;
    Emit("\r\n");
  }
  sha_.Update(buffer_);
  buffer_.clear();
  return sha_.Finish(digest);
}

}  // namespace letterdove::compose
