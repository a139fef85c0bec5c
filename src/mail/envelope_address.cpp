/*
 * Prepares an address for the envelope by converting its domain to ASCII and noting whether the
 * local part needs SMTPUTF8.
 */
#include "mail/envelope_address.h"

#include <algorithm>

#include "platform/idna.h"

namespace letterdove::mail {
namespace {

bool HasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::optional<EnvelopeAddress> EncodeEnvelopeAddress(std::string_view address) {
  // The split is at the last "@" because a quoted local part may itself contain one.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return EnvelopeAddress{std::string(address),
                                                           HasNonAscii(address)};
  const std::string_view local = address.substr(0, at);
  const std::optional<std::string> domain = platform::DomainToAscii(address.substr(at + 1));
  if (!domain) return std::nullopt;
  // Only the local part is tested, because the converted domain is ASCII.
  return EnvelopeAddress{std::string(local) + "@" + *domain, HasNonAscii(local)};
}

}  // namespace letterdove::mail
