// The type policy of AllowedFileTypes: a file is saved only when its name's extension is listed
// and the type libmagic finds in its bytes is one that extension stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_type.h"
#include "platform/media_type_database.h"

namespace letterdove::upload {

// The extensions of an AllowedFileTypes text ("pdf, .PNG,jpg"): split at commas, blanks and
// leading dots taken off, lower case; empty items passed over. Empty: no policy.
std::vector<std::string> ParseAllowedFileTypes(std::string_view text);

struct PolicyVerdict {
  bool allowed = false;
  std::string detected;    // the type libmagic found (empty when it could not tell)
  std::string mail_type;   // the Content-Type the file is mailed with when allowed
};

// Judges a file named `file_name` holding `bytes` against `allowed` (from
// ParseAllowedFileTypes; not empty). The detected type is compared with the file's own
// extension only, never with the other allowed ones: a PNG named .pdf is refused even when png
// is allowed. `database` is the system's mime.types (a parameter for tests).
PolicyVerdict JudgeFile(std::string_view file_name, std::string_view bytes,
                        const std::vector<std::string>& allowed,
                        const platform::MediaTypeDatabase& database);

// The same on a type already found (for tests that give libmagic's answer themselves).
PolicyVerdict JudgeType(std::string_view file_name, std::string_view bytes,
                        const platform::FileType& found, const std::vector<std::string>& allowed,
                        const platform::MediaTypeDatabase& database);

}  // namespace letterdove::upload
