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
    if (b == '\r' || b == '\n' || b == '.') {
      codes[b] = 0;
    } else if ((b >= 33 && b <= 126 && b != '=') || b == ' ' || b == '\t') {
      // A blank stands as it is until a line end shows it was the line's last (rule 3).
      codes[b] = Pack(c, 0, 0, 1);
    } else {
      codes[b] = Pack('=', kHex[b >> 4], kHex[b & 15], 3);
    }
  }
  return codes;
}
constexpr std::array<uint32_t, 256> kCodes = MakeCodes();

// The most characters one byte of text can add: a soft break and "=XX", or at a line end the
// rewritten blank before it ("=" CR LF "=20") and CR LF.
constexpr size_t kMostPerByte = 8;

}  // namespace

QuotedPrintableSink::QuotedPrintableSink(ByteSink& next)
    : next_(next), buffer_(new char[kBufferBytes]) {}

// The encoder keeps its state in locals while it runs (a store through the buffer could
// otherwise alias every member) and hands them back here.
bool QuotedPrintableSink::Write(std::string_view text) {
  if (failed_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  char* const out = buffer_.get();
  size_t used = used_;
  size_t column = column_;
  bool after_cr = after_cr_;
  const auto soft_break = [&] {
    std::memcpy(out + used, "=\r\n", 3);
    used += 3;
    column = 0;
  };
  while (p < end) {
    // As many bytes as the buffer surely has room for, without a check for each.
    const size_t room = (kFlushAt - used) / kMostPerByte;
    const auto* const stop = end - p > static_cast<ptrdiff_t>(room) ? p + room : end;
    for (; p < stop; ++p) {
      const unsigned char byte = *p;
      const uint32_t code = kCodes[byte];
      if (code != 0) [[likely]] {
        const size_t length = LengthOf(code);
        if (column + length > kLineRoom) soft_break();
        std::memcpy(out + used, &code, sizeof code);
        used += length;
        column += length;
        after_cr = false;
        continue;
      }
      if (byte == '.') {
        if (column + 1 > kLineRoom) soft_break();
        if (column == 0) {
          std::memcpy(out + used, "=2E", 3);
          used += 3;
          column = 3;
        } else {
          out[used++] = '.';
          ++column;
        }
        after_cr = false;
        continue;
      }
      if (byte == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      // A hard line break; a blank or TAB right before it is written "=20" or "=09".
      // (A blank is never the last byte handed on, so one before `used` 0 is none.)
      if (column > 0 && used > 0 && (out[used - 1] == ' ' || out[used - 1] == '\t')) {
        const char blank = out[--used];
        --column;
        if (column + 3 > kLineRoom) soft_break();
        std::memcpy(out + used, blank == ' ' ? "=20" : "=09", 3);
        used += 3;
      }
      std::memcpy(out + used, "\r\n", 2);
      used += 2;
      column = 0;
      after_cr = byte == '\r';
    }
    if (used >= kFlushAt - kMostPerByte * 64 || p == end) {
      used_ = used;
      column_ = column;
      after_cr_ = after_cr;
      if (!FlushIfFull()) return false;
      used = used_;
    }
  }
  used_ = used;
  column_ = column;
  after_cr_ = after_cr;
  return true;
}

bool QuotedPrintableSink::FlushIfFull() {
  if (used_ < kFlushAt - kMostPerByte * 64) return true;
  // A blank that ends the buffer stays behind: the next byte decides how it is written.
  const bool blank_last =
      column_ > 0 && used_ > 0 && (buffer_[used_ - 1] == ' ' || buffer_[used_ - 1] == '\t');
  const size_t kept = blank_last ? 1 : 0;
  if (!next_.WriteWithoutLeadingDots(std::string_view(buffer_.get(), used_ - kept))) {
    failed_ = true;
    return false;
  }
  if (kept != 0) buffer_[0] = buffer_[used_ - 1];
  used_ = kept;
  return true;
}

bool QuotedPrintableSink::Finish() {
  if (failed_) return false;
  // The text's very end counts as a line end for its last blank, without a line break.
  if (column_ > 0 && used_ > 0 && (buffer_[used_ - 1] == ' ' || buffer_[used_ - 1] == '\t')) {
    const char blank = buffer_[--used_];
    --column_;
    if (column_ + 3 > kLineRoom) {
      std::memcpy(buffer_.get() + used_, "=\r\n", 3);
      used_ += 3;
      column_ = 0;
    }
    std::memcpy(buffer_.get() + used_, blank == ' ' ? "=20" : "=09", 3);
    used_ += 3;
    column_ += 3;
  }
  const bool handed_on = used_ == 0 || next_.WriteWithoutLeadingDots(std::string_view(buffer_.get(), used_));
  used_ = 0;
  failed_ = !handed_on;
  return handed_on;
}

}  // namespace letterdove::compose
