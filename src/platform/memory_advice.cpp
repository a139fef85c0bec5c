#include "platform/memory_advice.h"

#include <cstdint>
#include <sys/mman.h>

namespace letterdove::platform {
namespace {

constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

}  // namespace

void AdviseHugePages(void* data, size_t length) {
  // madvise wants page-aligned ranges; only the whole huge pages inside the buffer qualify.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = (begin + length) & ~(kHugePageBytes - 1);
  if (last <= first) return;
  // A refusal (THP off, an old kernel) changes nothing but the speed.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace letterdove::platform
