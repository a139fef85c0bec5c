#include "platform/host_name.h"

#include <netdb.h>

#include <cstring>
#include <mutex>
#include <unistd.h>

namespace letterdove::platform {
namespace {

// The resolver's answer costs a read of nsswitch.conf and /etc/hosts (or a DNS query) on
// every session. It is kept per process, keyed on the system's name, which is cheap to read:
// a renamed machine is resolved afresh, and an answer the resolver gave once stands until then.
// Only answers are kept, so a resolver that failed for a moment is asked again next time.
struct ResolvedName {
  std::mutex guard;
  std::string plain;
  std::string canonical;
};

ResolvedName& Resolved() {
  static ResolvedName resolved;
  return resolved;
}

}  // namespace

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
  ResolvedName& resolved = Resolved();
  {
    const std::lock_guard<std::mutex> lock(resolved.guard);
    if (resolved.plain == plain) return resolved.canonical;
  }
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(plain.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return plain;
  std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : plain;
  ::freeaddrinfo(found);
  const std::lock_guard<std::mutex> lock(resolved.guard);
  resolved.plain = plain;
  resolved.canonical = canonical;
  return canonical;
}

}  // namespace letterdove::platform
