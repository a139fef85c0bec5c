/*
 * Owns at most one mapping at a time: Map drops the old one first, moves hand it over, and the
 * destructor unmaps what is left.
 */
#include "platform/file_mapping.h"

#include <sys/mman.h>

#include <utility>

namespace letterdove::platform {

FileMapping::~FileMapping() { Unmap(); }

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool FileMapping::Map(const File& file, size_t size) {
  Unmap();
  // mmap rejects a length of 0, so an empty view counts as success.
  if (size == 0) return true;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.Descriptor(), 0);
  if (data == MAP_FAILED) return false;
  // The parse reads the body once from front to back: read-ahead in large steps.
  ::madvise(data, size, MADV_SEQUENTIAL);
  // Stored only after success, so a failed Map leaves the object empty.
  data_ = data;
  size_ = size;
  return true;
}

void FileMapping::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace letterdove::platform
