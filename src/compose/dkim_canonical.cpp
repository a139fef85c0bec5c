#include "compose/dkim_canonical.h"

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
    size_t end = at + 1;
    while (end < bytes.size() && bytes[end] != '\r' && !IsBlank(bytes[end])) ++end;
    Content(bytes.substr(at, end - at));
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
