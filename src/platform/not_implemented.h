// Thrown by a member whose work is not built yet. The late-bound layer turns it into a clear
// "not implemented yet" error of the call; nothing else may throw it.
#pragma once

#include <stdexcept>

namespace letterdove {

struct NotImplementedYet : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace letterdove
