// What a receiving mail system does with composed data, written independently of the
// composer: base64 decoding (RFC 4648) and the server's removal of dot-stuffing (RFC 5321
// section 4.5.2), plus golden-file comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace letterdove::testing {

// The bytes of base64 `text`; CR and LF are skipped, any other non-alphabet byte fails the
// calling test.
std::string DecodeBase64(std::string_view text);

// The bytes of quoted-printable `text` (RFC 2045 section 6.7): soft breaks removed, "=XX"
// decoded, hard line breaks kept as CR LF. A malformed escape fails the calling test.
std::string DecodeQuotedPrintable(std::string_view text);

// A header field's value unfolded (every CR LF that a blank follows removed) and its
// RFC 2047 encoded-words decoded, with the white space between two adjacent words dropped.
// `charsets` gets each word's charset.
std::string DecodeHeaderValue(std::string_view value, std::vector<std::string>* charsets = nullptr);

// `data` with the first "." taken off every line that begins with one.
std::string Unstuffed(std::string_view data);

// The text between the part headers of the attachment named `name` (a plain quoted file name)
// and the next line of `boundary` (its last CR LF belongs to the boundary), or empty when
// there is no such part.
std::string AttachmentContent(std::string_view message, std::string_view name,
                              std::string_view boundary);

// Compares `got` with tests/fixtures/compose/`file`, reporting the first differing line. With
// LETTERDOVE_UPDATE_GOLDEN set in the environment, writes `got` into the file instead.
void ExpectGolden(const std::string& file, const std::string& got);

}  // namespace letterdove::testing
