// Saving uploaded files into a folder and queuing them as attachments, queuing existing files,
// and deleting queued files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "upload/form_upload.h"

namespace letterdove::upload {

// AttachFile with ForwardAttachment 0: writes the uploaded file of field `name` into `folder`
// (the temporary folder when empty) and queues it. 0..5 as AttachFile documents.
int32_t SaveUploadedFile(CFormUpload& upload, const std::string& name, const std::string& folder,
                         const platform::Clock& clock);

// AttachFileAt: the same for the `index`-th file (from 0) of field `name`; 4 when out of range.
int32_t SaveUploadedFileAt(CFormUpload& upload, const std::string& name, int32_t index,
                           const std::string& folder, const platform::Clock& clock);

// AttachFile with ForwardAttachment set: queues folder/name without looking at it. 0, 1, or 4
// when `name` is no plain file name (empty, ".", "..", or holding a "/" or a NUL).
int32_t ForwardFile(CFormUpload& upload, const std::string& name, const std::string& folder);

// Deletes folder/fileName and takes every attachment with exactly that path off the lists.
// 0 deleted; 1 access refused; 2 not found; 3 an argument empty; 4 `fileName` is no plain file
// name (".", "..", or holding a "/" or a NUL) or any other failure.
int32_t DeleteAttachedFile(CFormUpload& upload, const std::string& fileName,
                           const std::string& folder);

}  // namespace letterdove::upload
