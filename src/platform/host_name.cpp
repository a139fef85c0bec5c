#include "platform/host_name.h"

#include <netdb.h>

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

std::string QualifiedHostName() {
  const std::string plain = LocalHostName();
  if (plain.empty() || plain.find('.') != std::string::npos) return plain;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(plain.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return plain;
  std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : plain;
  ::freeaddrinfo(found);
  return canonical;
}

}  // namespace letterdove::platform
