#include "upload/form_upload.h"

#include "platform/folders.h"
#include "platform/text.h"

namespace letterdove {

const FormEntry* CFormUpload::FindEntry(std::string_view name) const {
  const std::string wanted = platform::UpperCased(platform::Trimmed(name));
  for (const FormEntry& entry : Entries) {
    if (platform::UpperCased(platform::Trimmed(entry.FieldName)) == wanted) return &entry;
  }
  return nullptr;
}

std::string ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

void CFormUpload::AddAttachment(const std::string& path, const std::string& name) {
  // Grow all three first so that a failed allocation leaves the lists of equal length.
  AttachmentList.reserve(AttachmentList.size() + 1);
  AttachmentNames.reserve(AttachmentNames.size() + 1);
  AttachmentExtensions.reserve(AttachmentExtensions.size() + 1);
  std::string extension = ExtensionOf(name);
  AttachmentList.push_back(path);
  AttachmentNames.push_back(name);
  AttachmentExtensions.push_back(std::move(extension));
}

void CFormUpload::RemoveAttachment(size_t index) {
  if (index >= AttachmentList.size()) return;
  AttachmentList.erase(AttachmentList.begin() + static_cast<std::ptrdiff_t>(index));
  AttachmentNames.erase(AttachmentNames.begin() + static_cast<std::ptrdiff_t>(index));
  AttachmentExtensions.erase(AttachmentExtensions.begin() + static_cast<std::ptrdiff_t>(index));
}

int32_t CFormUpload::ReleaseUpload() {
  if (NoUpload == 1) return 0;
  try {
    Entries.clear();
    Entries.shrink_to_fit();
    RequestBody.reset();
    RequestBodySize = 0;
    NoUpload = 1;
    return 0;
  } catch (...) {
    return 1;
  }
}

std::string CFormUpload::ShowAttachments() const {
  std::string shown;
  for (const std::string& path : AttachmentList) {
    if (!shown.empty()) shown += ',';
    shown += platform::LastPathPiece(path);
  }
  return shown;
}

}  // namespace letterdove
