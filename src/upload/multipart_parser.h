// The multipart/form-data parser: the delimiter taken from a request's content type, a byte
// search for it, and the split of a body into FormEntry records that point into it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "upload/delimiter_scan.h"
#include "upload/form_upload.h"

namespace letterdove::upload {

// True when the media type of `content_type` (before any ";", blanks trimmed, any letter case)
// is multipart/form-data.
bool IsFormData(std::string_view content_type);

// "--" followed by the boundary. With a parameter named "boundary" (any letter case) after a
// ";", its value up to the next ";" or the end, blanks around it trimmed and one pair of
// enclosing double quotes removed. Without one, everything after the first "=" (the whole
// content type when it holds no "=").
std::string DelimiterFromContentType(std::string_view content_type);

// The offset in `range` of the first place where `pattern` stands byte for byte (a boundary is
// case-sensitive), lying wholly inside `range`; none when there is no such place (or `pattern`
// is empty). Linear in the size of both whatever their content.
std::optional<size_t> SearchBytes(std::string_view range, std::string_view pattern);

enum class ParseEnd { kComplete, kTooManyParts };

// Splits `body` at `delimiter` and appends one entry per complete part to `entries`, in body
// order. A delimiter counts only at the body's start or right after a line end (CR LF, or a
// bare LF); the line end belongs to it. A part's content starts right after the empty line
// that ends its headers; a part with more than one Content-Disposition line is dropped and
// counted in `dropped`; a part
// without a following delimiter or without that blank line ends the parse, as do headers of
// 4 GiB or more and running out of memory (the entries appended so far stay). With `max_parts`
// above 0, a part that would be the max_parts+1-th ends the parse with kTooManyParts. With
// `scan`, the delimiters a scan of the same body found are taken from it as far as it goes.
// Never reads outside `body`.
ParseEnd ParseMultipartBody(std::string_view body, std::string_view delimiter,
                            FormEntries& entries, size_t max_parts = 0,
                            const DelimiterScan* scan = nullptr, size_t* dropped = nullptr);

}  // namespace letterdove::upload
