// The system's media-type database (Debian's media-types package, /etc/mime.types): which
// media types a file name's extension stands for.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace letterdove::platform {

inline constexpr const char* kSystemMediaTypes = "/etc/mime.types";

// Extension (lower case, no dot) to the media types whose lines name it, in the order the
// lines stand: the first is the one a writer uses, every one of them is what the extension
// may stand for.
using MediaTypeDatabase = std::unordered_map<std::string, std::vector<std::string>>;

// The entries of a mime.types text ("type/subtype ext ext ..." lines, "#" comments); a line
// whose type is not a well-formed media type (RFC 2045 tokens) is passed over.
MediaTypeDatabase ParseMediaTypes(std::string_view text);

// The system's database, read once per process on first use; empty when the file is missing
// or unreadable.
const MediaTypeDatabase& SystemMediaTypes();

// The types `extension` (any letter case) stands for in `database`; empty when none.
const std::vector<std::string>& MediaTypesOf(const MediaTypeDatabase& database,
                                             std::string_view extension);

// RFC 2045 section 5.1: a type and a subtype are tokens (at most 127 bytes in all here). A
// text that is not one never reaches a header line: none can be broken through it.
bool IsMediaType(std::string_view type);

// ASCII lower case of `text`.
std::string AsciiLower(std::string_view text);

}  // namespace letterdove::platform
