// The queries on an upload by field name, and by field name and index for a field that
// brought several files (<input type=file multiple>).
#pragma once

#include <cstdint>
#include <string>

#include "upload/form_upload.h"

namespace letterdove::upload {

// A plain field's text without the one CR LF that ends it; empty for a missing name or a file.
std::string GetValue(const CFormUpload& upload, const std::string& name);
// A parameter of the request URL's query string (QUERY_STRING, whatever the method), decoded and
// matched as GetValue matches a field; empty when absent.
std::string GetQueryValue(const CFormUpload& upload, const std::string& name);
// An uploaded file's name (upload/file_name_rule.h); empty for a missing name or a plain field.
std::string GetFileName(const CFormUpload& upload, const std::string& name);
// What GetFileSize answers for a missing name or a plain field.
inline constexpr int32_t kNoFileSize = -1;
// An uploaded file's size (0 for an empty file); kNoFileSize for a missing name, a plain field
// or a file dropped by MaxFileBytes or MaxFiles.
int32_t GetFileSize(const CFormUpload& upload, const std::string& name);

// The number of files under `name` (0 for none).
int32_t GetFileCount(const CFormUpload& upload, const std::string& name);
// The `index`-th file of `name` (from 0): its base name, its size and the media type the
// client declared for it; an index out of range answers as a missing name (empty, -1, empty).
std::string GetFileNameAt(const CFormUpload& upload, const std::string& name, int32_t index);
int32_t GetFileSizeAt(const CFormUpload& upload, const std::string& name, int32_t index);
std::string GetContentTypeAt(const CFormUpload& upload, const std::string& name, int32_t index);

}  // namespace letterdove::upload
