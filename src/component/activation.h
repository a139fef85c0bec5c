// Activation by name, standing in for a component registry: the class's two names create a
// reference-counted CLetterdove; the module counts live instances and locks and tells whether
// it may be unloaded. All counts change atomically; any thread may create and release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "letterdove/letterdove.h"

namespace letterdove::component {

// One created instance: the component and its reference count.
class Instance {
 public:
  CLetterdove& Object() { return object_; }

  // The count after the change. The release that brings it to 0 destroys the instance; the
  // caller must not use it afterwards.
  uint32_t AddRef();
  uint32_t Release();

  // One caller at a time: Enter answers false, and changes nothing, while another call on the
  // instance runs (from a page context's callback, or from another thread). A successful Enter
  // holds a reference until Leave, so a release made during the call cannot destroy the
  // instance under it.
  bool Enter();
  void Leave();

 private:
  friend Instance* CreateByName(std::string_view name);
  Instance();
  ~Instance();

  // Counts the instance among the live ones from before the component is constructed until
  // after it is destroyed.
  struct LiveCount {
    LiveCount();
    ~LiveCount();
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;
  };

  std::atomic<uint32_t> references_{1};
  std::atomic<bool> busy_{false};
  LiveCount live_;  // before object_: constructed first, destroyed last
  CLetterdove object_;
};

// A new instance holding one reference for "Zentrovale.Letterdove" or "Zentrovale.Letterdove.1"
// (exact names); null for any other name or when memory runs out.
Instance* CreateByName(std::string_view name);

// A lock keeps the module loaded without an instance. Unlock answers false, and changes
// nothing, when no lock is held.
void LockModule();
bool UnlockModule();

struct ModuleCounts {
  uint32_t instances;
  uint32_t locks;
};
ModuleCounts Counts();

// True when no instance lives and no lock is held.
bool CanUnloadNow();

}  // namespace letterdove::component
