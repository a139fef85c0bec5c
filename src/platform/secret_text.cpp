#include "platform/secret_text.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace letterdove::platform {
namespace {

size_t PageSize() {
  static const size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return page;
}

// Pages of their own, so that leaving them out of dumps leaves nothing else out; advice a
// kernel refuses leaves them in, wiped as ever.
char* MapSecretPages(size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(pages, size, MADV_DONTDUMP);
  return static_cast<char*>(pages);
}

}  // namespace

void WipeText(std::string& bytes) {
  // The whole buffer, not only the size: a shortened text keeps its old tail in the capacity.
  const size_t length = bytes.size();
  bytes.resize(bytes.capacity());
  ::explicit_bzero(bytes.data(), bytes.size());
  bytes.resize(length);
}

SecretText::~SecretText() { Release(); }

void SecretText::Release() noexcept {
  Clear();
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

void SecretText::Take(SecretText& other) noexcept {
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

void SecretText::Clear() noexcept {
  if (data_ != nullptr) ::explicit_bzero(data_, capacity_);
  size_ = 0;
}

void SecretText::Assign(std::string_view bytes) {
  Clear();
  Append(bytes);
}

void SecretText::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    const size_t page = PageSize();
    const size_t wanted = (size_ + bytes.size() + page - 1) / page * page;
    char* larger = MapSecretPages(wanted);
    if (size_ != 0) ::memcpy(larger, data_, size_);
    if (data_ != nullptr) {
      ::explicit_bzero(data_, capacity_);
      ::munmap(data_, capacity_);
    }
    data_ = larger;
    capacity_ = wanted;
  }
  ::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace letterdove::platform
