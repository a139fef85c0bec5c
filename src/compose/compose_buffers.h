// The large work buffers of composing a message. A sender of many messages keeps one and hands
// it to each: buffers fresh for every message cost a page fault for every page they touch, more
// than the composing of a message of a few hundred KiB itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace letterdove::compose {

// File bytes read at a time: whole base64 lines (57 bytes), and small enough that the chunk and
// its text stay in the second-level cache between the read and the encoding. Together with its
// text and the stuffing buffer it stays under malloc's trim threshold (128 KiB), so that the
// buffers of a message in a fresh instance are heap memory already mapped.
inline constexpr size_t kFileChunkBytes = 57 * 512;

class ComposeBuffers {
 public:
  // A buffer of kFileChunkBytes for file bytes. Throws std::bad_alloc.
  unsigned char* FileChunk();
  // A buffer for the base64 text of kFileChunkBytes bytes in lines. Throws std::bad_alloc.
  char* EncodedChunk();
  // The dot-stuffer's output before it is handed on; its capacity outlives each message.
  std::string& Stuffed() { return stuffed_; }

 private:
  std::unique_ptr<unsigned char[]> file_chunk_;
  std::unique_ptr<char[]> encoded_chunk_;
  std::string stuffed_;
};

}  // namespace letterdove::compose
