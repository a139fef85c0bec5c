// The engine behind a component, for tests that look at its state or put fakes in place of its
// platform services. Users reach a component only through its members.
#pragma once

#include "component/mail_engine.h"
#include "letterdove/letterdove.h"

namespace letterdove {

struct EngineAccess {
  static CMailEngine& Of(CLetterdove& object) { return *object.engine_; }
  static const CMailEngine& Of(const CLetterdove& object) { return *object.engine_; }
};

namespace testing {

inline CMailEngine& EngineOf(CLetterdove& object) { return EngineAccess::Of(object); }
inline const CMailEngine& EngineOf(const CLetterdove& object) { return EngineAccess::Of(object); }

}  // namespace testing
}  // namespace letterdove
