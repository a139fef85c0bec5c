// A sink that counts the bytes passing through it on their way to another sink.
#pragma once

#include <cstdint>
#include <string_view>

#include "compose/message_fields.h"

namespace letterdove::compose {

class CountingSink final : public ByteSink {
 public:
  // Adds to `count` what each write hands on; `next` outlives this sink.
  CountingSink(ByteSink& next, uint64_t& count) : next_(next), count_(count) {}
  bool Write(std::string_view bytes) override {
    count_ += bytes.size();
    return next_.Write(bytes);
  }
  bool WriteWithoutLeadingDots(std::string_view bytes) override {
    count_ += bytes.size();
    return next_.WriteWithoutLeadingDots(bytes);
  }

 private:
  ByteSink& next_;
  uint64_t& count_;
};

}  // namespace letterdove::compose
