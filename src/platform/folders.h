// Where the component's files lie. The temporary folder is $TMPDIR, else /tmp. The
// component's own files (the session log, the upload error log, the spool files) lie in
// $LETTERDOVE_DIR, else in the temporary folder. Paths are joined with "/".
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

// The temporary folder, without a final "/" unless it is "/" itself. Never empty.
std::string TemporaryFolder();

// $LETTERDOVE_DIR when set and not empty, else TemporaryFolder().
std::string ComponentFolder();

// `folder` and `name` joined with one "/": a "/" is inserted only when `folder` does not
// already end with one (an empty folder gives `name` alone).
std::string JoinPath(std::string_view folder, std::string_view name);

// The text after the last "/" of `path` (all of it when there is none).
std::string_view LastPathPiece(std::string_view path);

}  // namespace letterdove::platform
