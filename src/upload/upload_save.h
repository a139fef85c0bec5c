// Saving uploaded files into a folder and queuing them as attachments, queuing existing files,
// and deleting queued files.
#pragma once

#include <cstdint>
#include <string>

#include "letterdove/results.h"
#include "platform/clock.h"
#include "upload/form_upload.h"

namespace letterdove::upload {

// AttachFile with ForwardAttachment 0: writes the uploaded file of field `name` into `folder`
// (the temporary folder when empty) and queues it.
[[nodiscard]] AttachFileResult SaveUploadedFile(CFormUpload& upload, const std::string& name,
                                                const std::string& folder,
                                                const platform::Clock& clock);

// AttachFileAt: the same for the `index`-th file (from 0) of field `name`; kNoSuchFile when out
// of range.
[[nodiscard]] AttachFileResult SaveUploadedFileAt(CFormUpload& upload, const std::string& name,
                                                  int32_t index, const std::string& folder,
                                                  const platform::Clock& clock);

// AttachFile with ForwardAttachment set: queues folder/name without looking at it. kSaved,
// kNoFolder or kNoSuchFile (`name` empty, ".", "..", or holding a "/" or a NUL: a name, not a
// path).
[[nodiscard]] AttachFileResult ForwardFile(CFormUpload& upload, const std::string& name,
                                           const std::string& folder);

// Deletes folder/fileName and takes every attachment with exactly that path off the list;
// kOtherFailure for a `fileName` that is ".", "..", or holds a "/" or a NUL (a name, not a path).
[[nodiscard]] DeleteFileResult DeleteAttachedFile(CFormUpload& upload, const std::string& fileName,
                                                  const std::string& folder);

}  // namespace letterdove::upload
