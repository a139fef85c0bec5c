// Sinks for composer tests: one that keeps every byte and the size of every write, and one
// that refuses bytes after a given count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compose/message_fields.h"

namespace letterdove::testing {

class StringSink final : public compose::ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    bytes_.append(bytes);
    writes_.push_back(bytes.size());
    return true;
  }
  const std::string& Bytes() const { return bytes_; }
  const std::vector<size_t>& Writes() const { return writes_; }

 private:
  std::string bytes_;
  std::vector<size_t> writes_;
};

// Accepts writes until `accepted` bytes have passed, then refuses every write.
class RefusingSink final : public compose::ByteSink {
 public:
  explicit RefusingSink(size_t accepted) : left_(accepted) {}
  bool Write(std::string_view bytes) override {
    if (bytes.size() > left_) return false;
    left_ -= bytes.size();
    return true;
  }

 private:
  size_t left_;
};

}  // namespace letterdove::testing
