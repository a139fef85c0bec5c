// Where the component's files lie. The temporary folder is $TMPDIR, else /tmp. The
// component's own files (the session log, the upload error log, the spool) lie in
// $LETTERDOVE_DIR, else in $TMPDIR, else in a private folder of the process's user,
// /tmp/letterdove-<uid>. Paths are joined with "/".
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

// The temporary folder, without a final "/" unless it is "/" itself. Never empty.
std::string TemporaryFolder();

// $LETTERDOVE_DIR when set and not empty, else $TMPDIR when set and not empty, else
// /tmp/letterdove-<uid> (created with mode 0700 when missing). Empty when that private folder
// cannot be used: it could not be made, or what stands under its name is not a folder owned by
// the process's user with mode 0700 (another user may have planted it to read or redirect the
// component's files).
std::string ComponentFolder();

// `path` as a private folder of the process's user: created with mode 0700 when missing, and
// answered only when it is a folder (not a link to one) owned by that user with mode 0700;
// empty otherwise.
std::string UsablePrivateFolder(const std::string& path);

// `name` in ComponentFolder(); empty when that folder is empty.
std::string ComponentFilePath(std::string_view name);

// `folder` and `name` joined with one "/": a "/" is inserted only when `folder` does not
// already end with one (an empty folder gives `name` alone).
std::string JoinPath(std::string_view folder, std::string_view name);

// The text after the last "/" of `path` (all of it when there is none).
std::string_view LastPathPiece(std::string_view path);

}  // namespace letterdove::platform
