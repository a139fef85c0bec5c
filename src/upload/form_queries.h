// The queries on an upload by field name.
#pragma once

#include <cstdint>
#include <string>

#include "upload/form_upload.h"

namespace letterdove::upload {

// A plain field's text without the one CR LF that ends it; empty for a missing name or a file.
std::string GetValue(const CFormUpload& upload, const std::string& name);
// An uploaded file's base name; empty for a missing name or a plain field.
std::string GetFileName(const CFormUpload& upload, const std::string& name);
// What GetFileSize answers for a missing name or a plain field.
inline constexpr int32_t kNoFileSize = -1;
// An uploaded file's size (0 for an empty file); kNoFileSize for a missing name or a plain field.
int32_t GetFileSize(const CFormUpload& upload, const std::string& name);

}  // namespace letterdove::upload
