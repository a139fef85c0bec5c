/*
 * Draws bytes from getrandom and spells file names out of them.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace letterdove::platform {

bool FillRandomBytes(void* bytes, size_t length) {
  unsigned char* next = static_cast<unsigned char*>(bytes);
  while (length > 0) {
    // Without GRND_NONBLOCK a read blocks only until the pool is first seeded at boot.
    const ssize_t got = ::getrandom(next, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may give fewer bytes than asked, so the loop goes on behind those received.
    next += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool RandomHiddenName(std::string_view prefix, std::string& name) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  unsigned char random[16];
  if (!FillRandomBytes(random, sizeof random)) return false;
  name.assign(prefix);
  // The low five bits pick one of 32 digits, each equally likely since 256 is a multiple of 32:
  // byte 200 gives index 8, "8".
  for (const unsigned char byte : random) name += kDigits[byte & 31];
  return true;
}

}  // namespace letterdove::platform
