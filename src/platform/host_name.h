// The name of the machine the library runs on.
#pragma once

#include <string>

namespace letterdove::platform {

// The local host name as the system reports it; empty when it cannot be read.
std::string LocalHostName();

// The local host name as the resolver qualifies it (its canonical name) when the system's name
// holds no dot; otherwise, or when the resolver knows no better, LocalHostName(). The resolver's
// answer is kept for the process while the system's name stays the same. Thread-safe.
std::string QualifiedHostName();

}  // namespace letterdove::platform
