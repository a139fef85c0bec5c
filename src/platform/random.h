// Random bytes from the system's random source, for values that must not repeat or be guessed
// (the left part of a Message-ID).
#pragma once

#include <cstddef>

namespace letterdove::platform {

// Fills `length` bytes at `bytes` from the kernel's random source; false when it cannot.
bool FillRandomBytes(void* bytes, size_t length);

}  // namespace letterdove::platform
