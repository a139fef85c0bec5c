// Decoders a receiving mail reader applies, written independently of the composer: base64
// (RFC 4648) and quoted-printable (RFC 2045 section 6.7). Shared by the tests and the fuzz
// targets; neither knows about a test framework.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::testing {

// The bytes of base64 `text`; CR and LF are skipped, decoding ends at "="; nothing when
// another byte outside the alphabet turns up.
std::optional<std::string> DecodedBase64(std::string_view text);

// The bytes of quoted-printable `text`: soft breaks removed, "=XX" decoded, hard line breaks
// kept as CR LF; nothing for a malformed escape.
std::optional<std::string> DecodedQuotedPrintable(std::string_view text);

}  // namespace letterdove::testing
