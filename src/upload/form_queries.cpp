#include "upload/form_queries.h"

namespace letterdove::upload {

std::string GetValue(const CFormUpload& upload, const std::string& name) {
  const FormEntry* entry = upload.FindEntry(name);
  if (entry == nullptr || entry->UploadFileName) return std::string();
  std::string value = entry->FieldValue.value_or(std::string());
  if (value.size() >= 2 && value.ends_with("\r\n")) value.resize(value.size() - 2);
  return value;
}

std::string GetFileName(const CFormUpload& upload, const std::string& name) {
  const FormEntry* entry = upload.FindEntry(name);
  return entry != nullptr && entry->UploadFileName ? *entry->UploadFileName : std::string();
}

int32_t GetFileSize(const CFormUpload& upload, const std::string& name) {
  const FormEntry* entry = upload.FindEntry(name);
  if (entry == nullptr || !entry->UploadFileName) return kNoFileSize;
  // The interface's size is 32 bits wide; a larger file answers the largest size it can hold
  // rather than a wrapped, possibly negative one.
  if (entry->UploadFileSize > INT32_MAX) return INT32_MAX;
  return entry->UploadFileSize > 0 ? static_cast<int32_t>(entry->UploadFileSize) : 0;
}

}  // namespace letterdove::upload
