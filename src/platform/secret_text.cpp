#include "platform/secret_text.h"

#include <string.h>

namespace letterdove::platform {

void WipeText(std::string& bytes) {
  // The whole buffer, not only the size: a shortened text keeps its old tail in the capacity.
  const size_t length = bytes.size();
  bytes.resize(bytes.capacity());
  ::explicit_bzero(bytes.data(), bytes.size());
  bytes.resize(length);
}

void SecretText::Assign(std::string_view bytes) {
  Clear();
  Append(bytes);
}

void SecretText::Append(std::string_view bytes) {
  if (bytes_.size() + bytes.size() > bytes_.capacity()) {
    std::string larger;
    larger.reserve(2 * (bytes_.size() + bytes.size()) + 32);
    larger.append(bytes_);
    WipeText(bytes_);
    bytes_.swap(larger);
  }
  bytes_.append(bytes);
}

}  // namespace letterdove::platform
