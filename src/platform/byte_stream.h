// A connected byte stream with deadlines: what an SMTP connection runs on. Plain TCP is one
// kind; a stream that encrypts (TLS over TCP) is another and can stand in its place.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/clock.h"

namespace letterdove::platform {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Hands over all bytes, or fails (broken connection, reset, a peer that stops reading for
  // longer than the stream allows). A broken connection is an error, never a signal.
  [[nodiscard]] virtual bool SendAll(std::string_view bytes) = 0;

  enum class ReceiveStatus { kData, kClosed, kError, kTimedOut };
  // One receive of at most `capacity` bytes, waiting until something arrives, the peer
  // closes, an error occurs or `deadline` passes. `received` counts the bytes stored.
  [[nodiscard]] virtual ReceiveStatus Receive(char* buffer, size_t capacity, size_t& received,
                                              Deadline deadline) = 0;

  // Whether every byte handed to SendAll has left the stream's own buffers (a stream that
  // frames its bytes may hold some back until a record is full).
  [[nodiscard]] virtual bool SendQueueEmpty() const = 0;

  // Stops the stream and releases what it holds. Safe to call more than once.
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsConnected() const = 0;
};

}  // namespace letterdove::platform
