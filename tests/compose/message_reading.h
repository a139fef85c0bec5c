// What a receiving mail system does with composed data, written independently of the
// composer: base64 decoding (RFC 4648) and the server's removal of dot-stuffing (RFC 5321
// section 4.5.2), plus golden-file comparison.
#pragma once

#include <string>
#include <string_view>

namespace letterdove::testing {

// The bytes of base64 `text`; CR and LF are skipped, any other non-alphabet byte fails the
// calling test.
std::string DecodeBase64(std::string_view text);

// `data` with the first "." taken off every line that begins with one.
std::string Unstuffed(std::string_view data);

// The text between the part headers of the attachment named `name` and the next boundary line
// (its last CR LF belongs to the boundary), or empty when there is no such part.
std::string AttachmentContent(std::string_view message, std::string_view name);

// Compares `got` with tests/fixtures/compose/`file`, reporting the first differing line. With
// LETTERDOVE_UPDATE_GOLDEN set in the environment, writes `got` into the file instead.
void ExpectGolden(const std::string& file, const std::string& got);

}  // namespace letterdove::testing
