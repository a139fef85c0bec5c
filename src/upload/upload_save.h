// Saving uploaded files into a folder and queuing them as attachments, queuing existing files,
// and deleting queued files.
#pragma once

#include <cstdint>
#include <string>

#include "letterdove/results.h"
#include "platform/clock.h"
#include "upload/form_upload.h"
#include "upload/virus_scan.h"

namespace letterdove::upload {

// What is checked before a file is saved or queued. With every member at its default nothing
// is.
struct SaveChecks {
  std::string_view allowed_file_types;  // AllowedFileTypes; empty: any type
  std::string_view virus_scanner;       // VirusScanner; empty: no scan
  bool scan_required = true;            // ScanRequired: a file that cannot be scanned is refused
  ScannerLink scanner_link;
};

// AttachFile with ForwardAttachment 0: writes the uploaded file of field `name` into `folder`
// (the temporary folder when empty) and queues it. With a type policy the file must pass it
// (kTypeNotAllowed) and is mailed as the type found; with a scanner its bytes go to the scanner
// first (kMalwareFound, kNotScanned). Nothing is written for a refused file.
[[nodiscard]] AttachFileResult SaveUploadedFile(CFormUpload& upload, const std::string& name,
                                                const std::string& folder,
                                                const SaveChecks& checks,
                                                const platform::Clock& clock);

// AttachFileAt: the same for the `index`-th file (from 0) of field `name`; kNoSuchFile when out
// of range.
[[nodiscard]] AttachFileResult SaveUploadedFileAt(CFormUpload& upload, const std::string& name,
                                                  int32_t index, const std::string& folder,
                                                  const SaveChecks& checks,
                                                  const platform::Clock& clock);

// AttachFile with ForwardAttachment set: queues folder/name. kSaved, kNoFolder or kNoSuchFile
// (`name` empty, ".", "..", or holding a "/" or a NUL: a name, not a path); with a scanner the
// file is scanned first as a saved one is (kMalwareFound, kNotScanned), otherwise it is not
// looked at.
[[nodiscard]] AttachFileResult ForwardFile(CFormUpload& upload, const std::string& name,
                                           const std::string& folder, const SaveChecks& checks);

// The media type libmagic finds in the `index`-th file (from 0) of field `name`; empty when
// there is no such file or it was dropped (MaxFileBytes, MaxFiles).
[[nodiscard]] std::string DetectedTypeAt(const CFormUpload& upload, const std::string& name,
                                         int32_t index);

// Deletes folder/fileName and takes every attachment with exactly that path off the list;
// kOtherFailure for a `fileName` that is ".", "..", or holds a "/" or a NUL (a name, not a path).
[[nodiscard]] DeleteFileResult DeleteAttachedFile(CFormUpload& upload, const std::string& fileName,
                                                  const std::string& folder);

}  // namespace letterdove::upload
