// A text that holds a secret (a password, a bearer token, a buffer an authentication line was
// built in): its bytes live in pages of their own that are left out of core dumps
// (MADV_DONTDUMP), and are wiped with explicit_bzero whenever it lets them go (assignment,
// clearing, destruction), so that no copy outlives its use in freed memory or lands in a dump.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace letterdove::platform {

// Overwrites every byte of `bytes`' buffer, its spare capacity included, with zeros.
void WipeText(std::string& bytes);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view bytes) { Assign(bytes); }
  ~SecretText();
  SecretText(const SecretText& other) { Assign(other.View()); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  // A move hands the pages over: no new mapping, no second copy of the secret.
  SecretText(SecretText&& other) noexcept { Take(other); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }

  // Replaces the secret; the old bytes are wiped first.
  void Assign(std::string_view bytes);
  // Appends bytes; a growing buffer is moved by hand, so its old copy is wiped too. Throws
  // std::bad_alloc when no pages can be had.
  void Append(std::string_view bytes);
  void Clear() noexcept;

  std::string_view View() const { return {data_, size_}; }
  bool Empty() const { return size_ == 0; }

 private:
  // Wipes and unmaps the pages; the text is then empty, without pages.
  void Release() noexcept;
  void Take(SecretText& other) noexcept;

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // the mapping's size, whole pages
};

}  // namespace letterdove::platform
