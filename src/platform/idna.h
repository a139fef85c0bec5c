// Internationalised domain names (IDNA 2008 with the UTS 46 mapping, through libidn2): a
// domain written in UTF-8 becomes its A-label form ("bücher.example" -> "xn--bcher-kva.example").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::platform {

// The ASCII form of `domain`: an ASCII domain unchanged, a domain holding non-ASCII bytes as
// its A-labels; nothing when it is not a valid internationalised name (bad UTF-8, a disallowed
// character, a label too long).
std::optional<std::string> DomainToAscii(std::string_view domain);

}  // namespace letterdove::platform
