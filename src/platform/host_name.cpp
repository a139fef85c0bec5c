#include "platform/host_name.h"

#include <cstring>
#include <unistd.h>

namespace letterdove::platform {

std::string LocalHostName() {
  // HOST_NAME_MAX is 64 on Linux; the spare byte keeps the text terminated even when
  // gethostname truncates without a NUL.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return std::string(name, ::strnlen(name, sizeof name - 1));
}

}  // namespace letterdove::platform
