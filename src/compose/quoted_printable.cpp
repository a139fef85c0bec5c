#include "compose/quoted_printable.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace letterdove::compose {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// A byte makes at most a soft break and an "=XX" (6 characters); 8 more cover the 4-byte
// stores of the loop.
constexpr size_t kFlushAt = kBufferBytes - 16;
// Characters before a soft break's "=": the line then holds 76 (RFC 2045 rule 5).
constexpr size_t kLineRoom = 75;

// Each byte's encoding, up to three characters in the low bytes (in memory order), its length
// in the top byte; length 0 marks the bytes the loop handles apart (CR, LF, blank, TAB, dot).
constexpr uint32_t Pack(char a, char b, char c, uint32_t length) {
  const auto ua = static_cast<unsigned char>(a);
  const auto ub = static_cast<unsigned char>(b);
  const auto uc = static_cast<unsigned char>(c);
  if constexpr (std::endian::native == std::endian::little) {
    return ua | ub << 8 | uc << 16 | length << 24;
  } else {
    return ua << 24 | ub << 16 | uc << 8 | length;
  }
}

constexpr uint32_t LengthOf(uint32_t code) {
  if constexpr (std::endian::native == std::endian::little) return code >> 24;
  return code & 0xFF;
}

constexpr char kHex[] = "0123456789ABCDEF";

constexpr std::array<uint32_t, 256> MakeCodes() {
  std::array<uint32_t, 256> codes{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (b == '\r' || b == '\n' || b == ' ' || b == '\t' || b == '.') {
      codes[b] = 0;
    } else if (b >= 33 && b <= 126 && b != '=') {
      codes[b] = Pack(c, 0, 0, 1);
    } else {
      codes[b] = Pack('=', kHex[b >> 4], kHex[b & 15], 3);
    }
  }
  return codes;
}
constexpr std::array<uint32_t, 256> kCodes = MakeCodes();

}  // namespace

QuotedPrintableSink::QuotedPrintableSink(ByteSink& next)
    : next_(next), buffer_(new char[kBufferBytes]) {}

void QuotedPrintableSink::SoftBreak() {
  std::memcpy(buffer_.get() + used_, "=\r\n", 3);
  used_ += 3;
  column_ = 0;
  trailing_blank_ = false;
}

void QuotedPrintableSink::EncodeTrailingBlank() {
  if (!trailing_blank_) return;
  const char blank = buffer_[--used_];
  --column_;
  trailing_blank_ = false;
  if (column_ + 3 > kLineRoom) SoftBreak();
  std::memcpy(buffer_.get() + used_, blank == ' ' ? "=20" : "=09", 3);
  used_ += 3;
  column_ += 3;
}

void QuotedPrintableSink::HardBreak() {
  EncodeTrailingBlank();
  std::memcpy(buffer_.get() + used_, "\r\n", 2);
  used_ += 2;
  column_ = 0;
}

bool QuotedPrintableSink::FlushIfFull() {
  if (used_ < kFlushAt) return true;
  // A trailing blank stays behind: the next byte decides how it is written.
  const size_t kept = trailing_blank_ ? 1 : 0;
  if (!next_.Write(std::string_view(buffer_.get(), used_ - kept))) {
    failed_ = true;
    return false;
  }
  if (kept != 0) buffer_[0] = buffer_[used_ - 1];
  used_ = kept;
  return true;
}

bool QuotedPrintableSink::Write(std::string_view text) {
  if (failed_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  char* const out = buffer_.get();
  for (; p < end; ++p) {
    const unsigned char byte = *p;
    const uint32_t code = kCodes[byte];
    if (code != 0) {
      const size_t length = LengthOf(code);
      if (column_ + length > kLineRoom) SoftBreak();
      std::memcpy(out + used_, &code, sizeof code);
      used_ += length;
      column_ += length;
      trailing_blank_ = false;
      after_cr_ = false;
    } else if (byte == '\n') {
      if (!after_cr_) HardBreak();
      after_cr_ = false;
    } else if (byte == '\r') {
      HardBreak();
      after_cr_ = true;
    } else {
      if (column_ + 1 > kLineRoom) SoftBreak();
      if (byte == '.' && column_ == 0) {
        std::memcpy(out + used_, "=2E", 3);
        used_ += 3;
        column_ += 3;
        trailing_blank_ = false;
      } else {
        out[used_++] = static_cast<char>(byte);
        ++column_;
        trailing_blank_ = byte != '.';
      }
      after_cr_ = false;
    }
    if (used_ >= kFlushAt && !FlushIfFull()) return false;
  }
  return true;
}

bool QuotedPrintableSink::Finish() {
  if (failed_) return false;
  // The text's very end counts as a line end for its last blank, without a line break.
  EncodeTrailingBlank();
  const bool handed_on = used_ == 0 || next_.Write(std::string_view(buffer_.get(), used_));
  used_ = 0;
  failed_ = !handed_on;
  return handed_on;
}

}  // namespace letterdove::compose
