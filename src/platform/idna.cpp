/*
 * Gives a domain its ASCII form: one that is ASCII already goes back unchanged without reaching
 * libidn2, any other is converted by it or refused.
 */
#include "platform/idna.h"

#include <idn2.h>

#include <algorithm>

namespace letterdove::platform {

std::optional<std::string> DomainToAscii(std::string_view domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(domain);
  // The C string passed below ends at its first NUL, so "bü\0x" would be converted as "bü" alone.
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(domain);
  char* converted = nullptr;
  const int status = idn2_to_ascii_8z(terminated.c_str(), &converted,
                                      IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (status != IDN2_OK || converted == nullptr) {
    idn2_free(converted);
    return std::nullopt;
  }
  std::string result(converted);
  idn2_free(converted);
  return result;
}

}  // namespace letterdove::platform
