// Advice to the kernel about how the library uses large buffers.
#pragma once

#include <cstddef>

namespace letterdove::platform {

// Asks that the whole 2 MiB pages inside a buffer that is about to be filled front to back be
// backed by transparent huge pages, so that filling it takes a few page faults instead of one
// per 4 KiB. Advice only: a kernel that refuses it leaves the buffer as it was.
void AdviseHugePages(void* data, size_t length);

}  // namespace letterdove::platform
