// The name of the machine the library runs on.
#pragma once

#include <string>

namespace letterdove::platform {

// The local host name as the system reports it; empty when it cannot be read.
std::string LocalHostName();

}  // namespace letterdove::platform
