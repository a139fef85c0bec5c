// Internationalised domain names (IDNA 2008 with the UTS 46 mapping, through libidn2): a
// domain written in UTF-8 becomes its A-label form ("bücher.example" -> "xn--bcher-kva.example").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::platform {

// The ASCII form of `domain`, label by label (UTS 46 nontransitional): an ASCII label
// unchanged, a label holding non-ASCII bytes as its A-label. Checked after the conversion:
// nothing when a label is empty, over 63 bytes or holds anything but letters, digits and
// hyphens (a fullwidth "@" or ">" maps to one), when an "xn--" label is no valid A-label (also
// when given as ASCII), or when the whole is over 253 bytes. An address literal ("[192.0.2.1]",
// "[IPv6:...]") is kept as it stands.
std::optional<std::string> DomainToAscii(std::string_view domain);

}  // namespace letterdove::platform
