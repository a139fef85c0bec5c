// The application/x-www-form-urlencoded parser (the WHATWG URL Standard's algorithm, which
// browsers follow for a form without enctype and for a URL's query): pairs separated by "&",
// "+" read as a blank, "%XX" decoded, a "%" without two hex digits after it kept, a pair without
// "=" a name with an empty value, empty pairs skipped. Names and values are bytes: no charset is
// assumed (a "%FF" stays the byte FF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "upload/form_upload.h"
#include "upload/multipart_parser.h"

namespace letterdove::upload {

// True when the media type of `content_type` (before any ";", blanks trimmed, any letter case)
// is application/x-www-form-urlencoded.
bool IsUrlEncodedForm(std::string_view content_type);

// Appends `piece` decoded ("+" a blank, "%XX" its byte) to `out`.
void AppendDecoded(std::string_view piece, std::string& out);

// Decodes every pair of `body` into `decoded` (each name followed by its value) and appends one
// entry per pair to `entries`, pointing into `decoded` (FormEntry::HeaderStart is the name's
// offset there, ContentOffset the name's length, NextDelimiter the end of the value). With
// `max_pairs` above 0, a pair that would be the max_pairs+1-th ends the parse with
// kTooManyParts. Running out of memory ends it with the pairs decoded so far.
ParseEnd ParseUrlEncodedBody(std::string_view body, std::string& decoded, FormEntries& entries,
                             size_t max_pairs = 0);

// The decoded value of the first pair of `query` whose decoded name matches `name` by the
// form's name rules (blanks around both ignored, ASCII letter case ignored); false when none
// does.
bool FindUrlEncodedValue(std::string_view query, std::string_view name, std::string& value);

}  // namespace letterdove::upload
