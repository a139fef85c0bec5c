// Random bytes from the system's random source, for values that must not repeat or be guessed
// (the left part of a Message-ID).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace letterdove::platform {

// Fills `length` bytes at `bytes` from the kernel's random source; false when it cannot.
bool FillRandomBytes(void* bytes, size_t length);

// `prefix` followed by 16 random letters and digits, for a file name no one can guess;
// false when the random source fails.
bool RandomHiddenName(std::string_view prefix, std::string& name);

}  // namespace letterdove::platform
