#include "upload/form_queries.h"

#include "upload/urlencoded_parser.h"

namespace letterdove::upload {
namespace {

// The interface's size is 32 bits wide; a larger file answers the largest size it can hold
// rather than a wrapped, possibly negative one.
int32_t SizeOf(const FormEntry* entry) {
  if (entry == nullptr || !entry->IsFile || entry->Dropped) return kNoFileSize;
  return entry->FileSize() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(entry->FileSize());
}

}  // namespace

std::string GetValue(const CFormUpload& upload, const std::string& name) {
  const FormEntry* entry = upload.FindEntry(name);
  if (entry == nullptr || entry->IsFile) return std::string();
  std::string_view value = upload.FieldValueOf(*entry);
  // The line end before a part's delimiter (CR LF, or a bare LF) belongs to the body's framing;
  // a urlencoded pair's value has none.
  if (!upload.PlainForm && value.ends_with(entry->BreakLength == 1 ? "\n" : "\r\n")) {
    value.remove_suffix(entry->BreakLength);
  }
  return std::string(value);
}

std::string GetQueryValue(const CFormUpload& upload, const std::string& name) {
  std::string value;
  if (!FindUrlEncodedValue(upload.Query, name, value)) return std::string();
  return std::string(value.substr(0, value.find('\0')));
}

std::string GetFileName(const CFormUpload& upload, const std::string& name) {
  const FormEntry* entry = upload.FindEntry(name);
  return entry != nullptr ? upload.FileNameOf(*entry) : std::string();
}

int32_t GetFileSize(const CFormUpload& upload, const std::string& name) {
  return SizeOf(upload.FindEntry(name));
}

int32_t GetFileCount(const CFormUpload& upload, const std::string& name) {
  const size_t count = upload.FileCount(name);
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

std::string GetFileNameAt(const CFormUpload& upload, const std::string& name, int32_t index) {
  const FormEntry* entry = upload.FindFile(name, index);
  return entry != nullptr ? upload.FileNameOf(*entry) : std::string();
}

int32_t GetFileSizeAt(const CFormUpload& upload, const std::string& name, int32_t index) {
  return SizeOf(upload.FindFile(name, index));
}

std::string GetContentTypeAt(const CFormUpload& upload, const std::string& name, int32_t index) {
  const FormEntry* entry = upload.FindFile(name, index);
  return entry != nullptr ? std::string(upload.ContentTypeOf(*entry)) : std::string();
}

}  // namespace letterdove::upload
