/*
 * Keeps two atomic counts for the module, live instances and locks, beside each instance's own
 * reference count and busy flag. A new instance starts with one reference; the Release that
 * reaches 0 deletes it, and its LiveCount member then lowers the live count. Unloading is allowed
 * only when both counts are 0.
 */
#include "component/activation.h"

#include "component/member_table.h"

namespace letterdove::component {
namespace {

std::atomic<uint32_t> live_instances{0};
std::atomic<uint32_t> module_locks{0};

}  // namespace

Instance::LiveCount::LiveCount() { live_instances.fetch_add(1); }
Instance::LiveCount::~LiveCount() { live_instances.fetch_sub(1); }

Instance::Instance() = default;
Instance::~Instance() = default;

uint32_t Instance::AddRef() { return references_.fetch_add(1) + 1; }

uint32_t Instance::Release() {
  const uint32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

bool Instance::Enter() {
  bool idle = false;
  // Acquire pairs with the release store in Leave, so a caller sees what the previous call wrote.
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
  AddRef();
  return true;
}

void Instance::Leave() {
  // The flag is cleared first, because Release may delete the instance and busy_ with it.
  busy_.store(false, std::memory_order_release);
  Release();
}

Instance* CreateByName(std::string_view name) {
  if (name != kIdentity.prog_id && name != kIdentity.version_independent_prog_id) return nullptr;
  try {
    return new Instance();
  } catch (...) {
    return nullptr;
  }
}

void LockModule() { module_locks.fetch_add(1); }

// A compare-and-swap rather than a plain decrement, so that an unbalanced unlock cannot wrap
// the count around and make the module look locked for ever.
bool UnlockModule() {
  uint32_t locks = module_locks.load();
  while (locks > 0) {
    if (module_locks.compare_exchange_weak(locks, locks - 1)) return true;
  }
  return false;
}

ModuleCounts Counts() { return {live_instances.load(), module_locks.load()}; }

bool CanUnloadNow() {
  const ModuleCounts counts = Counts();
  return counts.instances == 0 && counts.locks == 0;
}

}  // namespace letterdove::component
