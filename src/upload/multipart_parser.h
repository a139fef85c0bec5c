// The multipart/form-data parser: the delimiter taken from a request's content type, a byte
// search that ignores the letter case of all but the first byte, and the split of a body into
// FormEntry records that point into it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/form_upload.h"

namespace letterdove::upload {

// "--" followed by the boundary. With a parameter named "boundary" (any letter case) after a
// ";", its value up to the next ";" or the end, blanks around it trimmed and one pair of
// enclosing double quotes removed. Without one, everything after the first "=" (the whole
// content type when it holds no "=").
std::string DelimiterFromContentType(std::string_view content_type);

// The offset in `range` of the first place where `pattern` starts with its first byte equal
// and goes on with its other bytes equal without regard to ASCII letter case, lying wholly
// inside `range`; none when there is no such place (or `pattern` is empty). Linear in the
// size of both.
std::optional<size_t> SearchBytes(std::string_view range, std::string_view pattern);

// Splits `body` at `delimiter` and appends one entry per complete part to `entries`, in body
// order. A part's content starts right after the blank line that ends its headers; a part
// without a following delimiter or without that blank line ends the parse, as does running
// out of memory (the entries appended so far stay). A plain field's value is its content up to
// the next delimiter, ending early at a NUL. Never reads outside `body`.
void ParseMultipartBody(std::string_view body, std::string_view delimiter,
                        std::vector<FormEntry>& entries);

}  // namespace letterdove::upload
