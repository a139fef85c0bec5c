// The file-name parameters of an attachment part: Content-Type's "name" (RFC 2045, RFC 2047
// encoded-words for names that need them, as older readers expect) and Content-Disposition's
// "filename" (RFC 2183, RFC 2231 for names that need more than ASCII).
#pragma once

#include <string_view>

#include "compose/header_field.h"

namespace letterdove::compose {

// Adds `name="<name>"` on a line of its own: a quoted string with '"' and '\' escaped when it
// fits the line, or, for a name that needs them (NeedsEncodedWords, or one too long for the
// line), encoded-words inside the quotes, unfolded up to kMaxLineLength. Nothing inside the
// quotes is folded short of that. Control bytes are left out of the name.
void AddNameParameter(HeaderField& field, std::string_view name, std::string_view charset_property);

// Adds the filename parameter on lines of its own: `filename="<name>"` for a name that stands
// as it is, holds no '"' or '\\' and fits the line unfolded, otherwise RFC 2231's
// `filename*=<charset>''<percent-encoded>`, cut into `filename*0*=`, `filename*1*=` ...
// continuations when one line cannot hold it.
void AddFilenameParameter(HeaderField& field, std::string_view name,
                          std::string_view charset_property);

}  // namespace letterdove::compose
