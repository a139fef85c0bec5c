/*
 * Allocates each chunk buffer on its first request and returns the same memory, old contents
 * included, afterwards.
 */
#include "compose/compose_buffers.h"

#include "compose/base64.h"

namespace letterdove::compose {

static_assert(kFileChunkBytes % kBase64LineBytes == 0,
              "the texts of consecutive chunks join only when each holds whole lines");

unsigned char* ComposeBuffers::FileChunk() {
  // Plain new[] leaves the bytes uninitialised; if it throws, the pointer stays null and a later
  // call tries again.
  if (!file_chunk_) file_chunk_.reset(new unsigned char[kFileChunkBytes]);
  return file_chunk_.get();
}

char* ComposeBuffers::EncodedChunk() {
  if (!encoded_chunk_) encoded_chunk_.reset(new char[Base64LinesLength(kFileChunkBytes)]);
  return encoded_chunk_.get();
}

}  // namespace letterdove::compose
