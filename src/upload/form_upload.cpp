#include "upload/form_upload.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/text.h"
#include "upload/file_name_rule.h"
#include "upload/part_headers.h"

namespace letterdove {
namespace {

// Unsigned, so that bytes from 0x80 up do not turn negative: they stay unfolded and sort after
// ASCII.
constexpr unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

}  // namespace

int CompareFieldNames(std::string_view a, std::string_view b) {
  a = platform::Trimmed(a);
  b = platform::Trimmed(b);
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = Folded(a[i]);
    const unsigned char y = Folded(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view CFormUpload::FieldNameOf(const FormEntry& entry) const {
  if (entry.NameUnescaped) return unescaped_names_.at(entry.HeaderStart);
  return EntryBytes().substr(entry.HeaderStart + entry.NameOffset, entry.NameLength);
}

// The headers with the empty line that ends them (which changes nothing they say).
std::string_view CFormUpload::HeadersOf(const FormEntry& entry) const {
  return Body().substr(entry.HeaderStart, entry.ContentOffset);
}

std::string CFormUpload::FileNameOf(const FormEntry& entry) const {
  if (!entry.IsFile) return {};
  return upload::SafeFileName(
      upload::FileNameFromText(upload::ReadPartHeaders(HeadersOf(entry)).file_text));
}

std::string_view CFormUpload::ContentTypeOf(const FormEntry& entry) const {
  return upload::ReadPartHeaders(HeadersOf(entry)).content_type;
}

std::string_view CFormUpload::FieldValueOf(const FormEntry& entry) const {
  const std::string_view content =
      EntryBytes().substr(entry.ContentStart(), entry.NextDelimiter - entry.ContentStart());
  return content.substr(0, content.find('\0'));
}

std::string_view CFormUpload::FileBytesOf(const FormEntry& entry) const {
  return Body().substr(entry.ContentStart(), entry.FileSize());
}

void CFormUpload::BuildIndex() {
  unescaped_names_.clear();
  for (FormEntry& entry : Entries) {
    entry.NameUnescaped = false;
    const std::string_view raw = FieldNameOf(entry);
    if (!PlainForm && upload::HoldsEscapedQuote(raw)) {
      unescaped_names_[entry.HeaderStart] = upload::UnescapedText(raw);
      entry.NameUnescaped = true;
    }
  }
  index_.clear();
  index_.reserve(Entries.size());
  for (size_t i = 0; i < Entries.size(); ++i) index_.push_back(static_cast<uint32_t>(i));
  std::stable_sort(index_.begin(), index_.end(), [this](uint32_t a, uint32_t b) {
    return CompareFieldNames(FieldNameOf(Entries[a]), FieldNameOf(Entries[b])) < 0;
  });
}

CFormUpload::IndexRange CFormUpload::EqualNames(std::string_view name) const {
  const auto below = [this](uint32_t entry, std::string_view wanted) {
    return CompareFieldNames(FieldNameOf(Entries[entry]), wanted) < 0;
  };
  const auto above = [this](std::string_view wanted, uint32_t entry) {
    return CompareFieldNames(wanted, FieldNameOf(Entries[entry])) < 0;
  };
  const auto first = std::lower_bound(index_.begin(), index_.end(), name, below);
  return {first, std::upper_bound(first, index_.cend(), name, above)};
}

const FormEntry* CFormUpload::FindEntry(std::string_view name) const {
  const auto [first, last] = EqualNames(name);
  return first == last ? nullptr : &Entries[*first];
}

size_t CFormUpload::FileCount(std::string_view name) const {
  const auto [first, last] = EqualNames(name);
  return static_cast<size_t>(
      std::count_if(first, last, [this](uint32_t entry) { return Entries[entry].IsFile; }));
}

const FormEntry* CFormUpload::FindFile(std::string_view name, int64_t index) const {
  if (index < 0) return nullptr;
  const auto [first, last] = EqualNames(name);
  for (auto at = first; at != last; ++at) {
    // The index drops only at a file, because && stops at a plain field: with file, field, file
    // and index 1, the first file takes it to 0 and the second is returned.
    if (Entries[*at].IsFile && index-- == 0) return &Entries[*at];
  }
  return nullptr;
}

std::string ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

void CFormUpload::AddAttachment(const std::string& path, const std::string& name,
                                const std::string& media_type) {
  Attachments.push_back({path, name, ExtensionOf(name), media_type});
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
    unescaped_names_.clear();
    index_.clear();
    index_.shrink_to_fit();
    PlainForm = false;
    Decoded.clear();
    Decoded.shrink_to_fit();
    Mapping.Unmap();
    Spool.Close();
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
