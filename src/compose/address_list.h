// The addresses a page gives (RecipientAddress, FromAddress, CC, bCC, ReplyAddress): lists
// split at commas and semicolons, and the rule an address must meet before it goes into an
// SMTP command or a header line.
#pragma once

#include <string_view>
#include <vector>

namespace letterdove::compose {

// RFC 5321 section 4.5.3.1.3: a path holds at most 256 octets, its angle brackets included.
inline constexpr size_t kMaxAddressLength = 254;

// The entries of `list`, split at "," and ";", each without surrounding white space; empty
// entries are skipped. Views into `list`.
std::vector<std::string_view> AddressEntries(std::string_view list);

// Whether `address` (one entry) may be sent: not empty, at most kMaxAddressLength bytes, and
// without a control byte, a blank, "<", ">", '"' or a byte above 127. Any of those would end
// or break the angle brackets of an SMTP path or a header's address, or needs an
// internationalised mail system (RFC 6531) this component does not speak.
bool IsWellFormedAddress(std::string_view address);

// IsWellFormedAddress but for bytes above 127, which an internationalised mail system
// (RFC 6531, SMTPUTF8) takes: the extended dialogue decides on those once the server spoke.
bool IsWellFormedInternationalAddress(std::string_view address);

}  // namespace letterdove::compose
