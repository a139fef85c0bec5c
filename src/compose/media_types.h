// The media type an attachment is sent as, by the extension of its name.
#pragma once

#include <string>
#include <string_view>

#include "platform/media_type_database.h"

namespace letterdove::compose {

using platform::kSystemMediaTypes;

// The media type for `extension`, compared without regard to letter case: first the
// component's own table (doc, gif, txt, jpeg, xls, avi, bmp, exe), then, for a name that has a
// dot (`name_has_dot`; without one the extension is the whole name), the system's database,
// read once per process (a missing file leaves the table alone), else
// "application/octet-stream". A message/* or multipart/* type of the database is
// "application/octet-stream" too: those types cannot go base64.
std::string_view MediaTypeFor(std::string_view extension, bool name_has_dot = true);

// The type an attachment whose bytes are of type `found` is sent as: `found`, except that a
// message/* or multipart/* type goes as "application/octet-stream", since those cannot go
// base64.
std::string_view AttachmentType(std::string_view found);

// Whether `media_type` is text/* (any letter case): the file goes as text with a charset,
// raw under 7bit when it can.
bool IsTextType(std::string_view media_type);

// The entries of a mime.types text ("type/subtype ext ext ..." lines, "#" comments), looked
// up as MediaTypeFor does after its table; empty when the text has no entry for `extension`.
// Exposed for tests, which give a text of their own.
std::string LookUpMediaType(std::string_view mime_types, std::string_view extension);

}  // namespace letterdove::compose
