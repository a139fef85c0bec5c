// What a file's bytes are, by libmagic: the media type and the character set it finds.
// libmagic (libmagic.so.1) and its database are loaded once per process, on first use, and
// shared by every instance; where libmagic is not installed no type is ever found.
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

struct FileType {
  std::string media_type;  // "application/pdf", "text/plain"; empty when libmagic failed
  std::string charset;     // "binary" for other than text, else "us-ascii", "iso-8859-1", ...
};

// The type libmagic finds in `bytes` (it reads at most the first kFileTypeBytes). Looks only
// at the bytes: nothing is decompressed and no program is run. An empty `media_type` when
// libmagic or its database cannot be loaded, or libmagic fails.
FileType DetectFileType(std::string_view bytes);

// How much of a file libmagic is shown: its tests look at the beginning of a file (a ZIP's
// first entries, a text's first lines), and a bound keeps a large upload's check short (a
// text's character set is read from all of what it is shown).
inline constexpr size_t kFileTypeBytes = 256 << 10;

}  // namespace letterdove::platform
