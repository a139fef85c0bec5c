#include "compose/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/memory_advice.h"

namespace letterdove::compose {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: half the lookups of a 6-bit table, and the table
// (8 KiB) still sits in the first-level cache. Gives the same bytes as a bit-by-bit reader.
using CharPair = std::array<char, 2>;
constexpr std::array<CharPair, 4096> MakePairTable() {
  std::array<CharPair, 4096> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = CharPair{kAlphabet[i >> 6], kAlphabet[i & 63]};
  }
  return table;
}
constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

// Six bytes from one 8-byte load: a load, a byte swap and four lookups instead of six byte
// loads and their shifts. Reads two bytes past the six, so the caller keeps them readable.
inline char* EncodeSix(const unsigned char* in, char* out) {
  uint64_t word;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(out, kPairs[word >> 52].data(), 2);
  std::memcpy(out + 2, kPairs[(word >> 40) & 0xFFF].data(), 2);
  std::memcpy(out + 4, kPairs[(word >> 28) & 0xFFF].data(), 2);
  std::memcpy(out + 6, kPairs[(word >> 16) & 0xFFF].data(), 2);
  return out + 8;
}

inline char* EncodeGroups(const unsigned char* in, size_t groups, char* out) {
  // Two groups at a time while a third follows them: its bytes cover the load's extra two.
  for (; groups >= 3; groups -= 2, in += 6) out = EncodeSix(in, out);
  for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  return out;
}

// The padded final group of one or two bytes.
inline char* EncodeTail(const unsigned char* in, size_t length, char* out) {
  if (length == 0) return out;
  const uint32_t v = uint32_t{in[0]} << 16 | (length == 2 ? uint32_t{in[1]} << 8 : 0);
  *out++ = kAlphabet[v >> 18];
  *out++ = kAlphabet[(v >> 12) & 63];
  *out++ = length == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  *out++ = '=';
  return out;
}

inline char* EncodeFlat(const unsigned char* in, size_t length, char* out) {
  const size_t groups = length / 3;
  out = EncodeGroups(in, groups, out);
  return EncodeTail(in + groups * 3, length - groups * 3, out);
}

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return std::string();
  std::string text((length + 2) / 3 * 4, '\0');
  EncodeFlat(bytes, length, text.data());
  return text;
}

size_t Base64LinesLength(size_t length) {
  const size_t lines = (length + kBase64LineBytes - 1) / kBase64LineBytes;
  return (length + 2) / 3 * 4 + 2 * lines;
}

char* EncodeBase64Lines(const unsigned char* bytes, size_t length, char* out) {
  while (length >= kBase64LineBytes) {
    out = EncodeGroups(bytes, kBase64LineBytes / 3, out);
    *out++ = '\r';
    *out++ = '\n';
    bytes += kBase64LineBytes;
    length -= kBase64LineBytes;
  }
  if (length > 0) {
    out = EncodeFlat(bytes, length, out);
    *out++ = '\r';
    *out++ = '\n';
  }
  return out;
}

// EncodeFileBase64 reads in larger chunks than a message is composed in: its text is held whole
// anyway, and fewer reads keep it faster.
constexpr size_t kWholeFileChunkBytes = kFileChunkBytes * 8;

FileEncodeResult EncodeFileBase64(const std::string& path, std::string& text) {
  try {
    platform::File file = platform::File::OpenForReading(path);
    if (!file.IsOpen()) return FileEncodeResult::kReadFailed;
    std::string encoded;
    const long long size = file.Size();
    if (size > 0) {
      encoded.reserve(Base64LinesLength(static_cast<size_t>(size)));
      // Page faults, not the encoding, dominate the filling of a large text.
      platform::AdviseHugePages(encoded.data(), encoded.capacity());
    }
    const std::unique_ptr<unsigned char[]> chunk(new unsigned char[kWholeFileChunkBytes]);
    for (;;) {
      const long long got = file.ReadFull(chunk.get(), kWholeFileChunkBytes);
      if (got < 0) return FileEncodeResult::kReadFailed;
      const size_t count = static_cast<size_t>(got);
      const size_t start = encoded.size();
      encoded.resize(start + Base64LinesLength(count));
      EncodeBase64Lines(chunk.get(), count, encoded.data() + start);
      if (count < kWholeFileChunkBytes) break;
    }
    text = std::move(encoded);
    return FileEncodeResult::kDone;
  } catch (const std::bad_alloc&) {
    // A file too large for memory cannot be encoded whole; the caller sees a failed read.
    return FileEncodeResult::kReadFailed;
  }
}

FileEncodeResult WriteFileBase64(platform::File& file, ByteSink& sink, ComposeBuffers& buffers,
                                 long long at_least) {
  unsigned char* const chunk = buffers.FileChunk();
  char* const piece = buffers.EncodedChunk();
  long long total = 0;
  for (;;) {
    const long long got = file.ReadFull(chunk, kFileChunkBytes);
    if (got < 0) return FileEncodeResult::kReadFailed;
    total += got;
    const size_t count = static_cast<size_t>(got);
    if (count > 0) {
      const char* end = EncodeBase64Lines(chunk, count, piece);
      // The base64 alphabet holds no dot: no line needs stuffing.
      if (!sink.WriteWithoutLeadingDots(std::string_view(piece, static_cast<size_t>(end - piece)))) {
        return FileEncodeResult::kSinkFailed;
      }
    }
    if (count < kFileChunkBytes) {
      return total < at_least ? FileEncodeResult::kReadFailed : FileEncodeResult::kDone;
    }
  }
}

}  // namespace letterdove::compose
