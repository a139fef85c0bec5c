// The one name an uploaded file goes by from the browser to the disk to the mail: the saved
// file's name, GetFileName's answer, the upload error log's and the attachment's name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace letterdove::upload {

// The longest name, in bytes, that SafeFileName answers: room for folders and the time stamp of
// a taken name within the 255 bytes most file systems allow a name.
inline constexpr size_t kLongestFileName = 200;

// The name the browser sent made safe to show and to save:
// - its last path piece (after the last "/" or "\"; browsers on Windows send whole paths);
// - C0 controls, DEL, and in UTF-8 the C1 controls and the bidirectional controls (U+200E,
//   U+200F, U+202A-U+202E, U+2066-U+2069) removed: a right-to-left override turns
//   "report<RLO>fdp.exe" into what looks like "reportexe.pdf";
// - in Normalization Form C when it is UTF-8 (a macOS NFD name gets the spelling other systems
//   type); a name that is not UTF-8 keeps its other bytes;
// - trailing dots and blanks removed, and leading dots (no hidden file, no "." or ".."); a name
//   that was only an extension (".pdf") becomes "upload" with it ("upload.pdf");
// - at most kLongestFileName bytes, the extension kept and no UTF-8 character split;
// - "upload" when nothing is left.
std::string SafeFileName(std::string_view sent);

}  // namespace letterdove::upload
