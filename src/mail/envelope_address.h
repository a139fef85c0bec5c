// An envelope address as the extended dialogue sends it: a non-ASCII domain as its A-labels
// (IDNA 2008), a non-ASCII local part kept as UTF-8, which only a server offering SMTPUTF8
// (RFC 6531) may be given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::mail {

struct EnvelopeAddress {
  std::string text;             // what goes between < and >
  bool needs_smtputf8 = false;  // the local part holds non-ASCII bytes
};

// The address with its domain (after the last "@") converted (platform::DomainToAscii) and the
// whole checked again: nothing when the domain is not a valid host name once converted, or when
// the local part holds a blank, "<", ">", "@" or a control, also in a form that maps to one
// (a fullwidth "＞"). An address without "@" (the empty reverse path) is kept.
std::optional<EnvelopeAddress> EncodeEnvelopeAddress(std::string_view address);

}  // namespace letterdove::mail
