// A text that holds a secret (a password, a bearer token, a buffer an authentication line was
// built in): its bytes are wiped with explicit_bzero whenever it lets them go (assignment,
// clearing, destruction), so that no copy outlives its use in freed memory.
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

// Overwrites every byte of `bytes`' buffer, its spare capacity included, with zeros.
void WipeText(std::string& bytes);

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view bytes) { Assign(bytes); }
  ~SecretText() { Clear(); }
  SecretText(const SecretText& other) { Assign(other.View()); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }

  // Replaces the secret; the old bytes are wiped first.
  void Assign(std::string_view bytes);
  // Appends bytes; a growing buffer is moved by hand, so its old copy is wiped too.
  void Append(std::string_view bytes);
  void Clear() { WipeText(bytes_); bytes_.clear(); }

  std::string_view View() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
};

}  // namespace letterdove::platform
