// The media type an attachment is sent as, by the extension of its name.
#pragma once

#include <string>
#include <string_view>

#include "platform/media_type_database.h"

namespace letterdove::compose {

using platform::kSystemMediaTypes;

// The media type for `extension`, compared without regard to letter case: first the
// component's own table (doc, gif, txt, jpeg, xls, avi, bmp, exe), then the system's database,
// read once per process (a missing file leaves the table alone), else
// "application/octet-stream".
std::string_view MediaTypeFor(std::string_view extension);

// Whether `extension` is a text file's ("txt", any letter case): sent as text with a charset.
bool IsTextExtension(std::string_view extension);

// The entries of a mime.types text ("type/subtype ext ext ..." lines, "#" comments), looked
// up as MediaTypeFor does after its table; empty when the text has no entry for `extension`.
// Exposed for tests, which give a text of their own.
std::string LookUpMediaType(std::string_view mime_types, std::string_view extension);

}  // namespace letterdove::compose
