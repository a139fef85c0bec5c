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
  Attachments.push_back({path, name, ExtensionOf(name)});
}

void CFormUpload::RemoveAttachment(size_t index) {
  if (index >= Attachments.size()) return;
  Attachments.erase(Attachments.begin() + static_cast<std::ptrdiff_t>(index));
}

bool CFormUpload::ReleaseUpload() {
  if (NoUpload == 1) return true;
  try {
    Entries.clear();
    Entries.shrink_to_fit();
    RequestBody.reset();
    RequestBodySize = 0;
    NoUpload = 1;
    return true;
  } catch (...) {
    return false;
  }
}

std::string CFormUpload::ShowAttachments() const {
  std::string shown;
  for (const platform::Attachment& attachment : Attachments) {
    if (!shown.empty()) shown += ',';
    shown += platform::LastPathPiece(attachment.path);
  }
  return shown;
}

}  // namespace letterdove
