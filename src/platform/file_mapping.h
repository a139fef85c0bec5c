// A read-only view of a file's bytes through a memory mapping, released when the object goes.
// The bytes live in the page cache, not on the heap: the kernel may drop and re-read them,
// so a mapped file of any size costs no more memory than the system can spare.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"

namespace letterdove::platform {

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // The first `size` bytes of `file`, read-only, read ahead front to back. An empty mapping
  // when `size` is 0; false on failure.
  bool Map(const File& file, size_t size);
  void Unmap();

  std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace letterdove::platform
