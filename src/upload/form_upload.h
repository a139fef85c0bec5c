// CFormUpload: what a page's form upload brought (the whole request body and one FormEntry per
// part) and the list of files to attach to the next mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attachment.h"

namespace letterdove {

// One part of a multipart/form-data body. Either a plain field (UploadFileName absent,
// FieldValue present) or a file (UploadFileName present, FieldValue absent, its bytes in
// RequestBody from ContentStart for UploadFileSize bytes). Positions are offsets into
// RequestBody and stay valid until the upload is released. A plain field's FieldValue is its
// content with the CR LF before the delimiter, cut at the first NUL.
struct FormEntry {
  std::string FieldName;                      // from the "name" parameter; may be empty
  std::optional<std::string> UploadFileName;  // base name of an uploaded file
  std::optional<std::string> FieldValue;      // a plain field's content, CR LF before the delimiter kept
  size_t ContentStart = 0;                    // first byte of the content
  size_t NextDelimiter = 0;                   // first byte of the delimiter after the part
  int64_t UploadFileSize = -1;                // -1 without a "filename" parameter
};

class CFormUpload {
 public:
  CFormUpload() = default;
  virtual ~CFormUpload() = default;
  CFormUpload(const CFormUpload&) = delete;
  CFormUpload& operator=(const CFormUpload&) = delete;

  // The upload.
  std::vector<FormEntry> Entries;          // in the order the parts stand in the body
  std::unique_ptr<char[]> RequestBody;     // the whole request body, or null
  size_t RequestBodySize = 0;
  int32_t NoUpload = 1;                    // 1 while no body and no entries are held

  // The files queued for the next mail, in the order queued.
  std::vector<platform::Attachment> Attachments;

  // The first entry whose name equals `name`, both trimmed of white space and compared without
  // regard to ASCII letter case; null when there is none.
  const FormEntry* FindEntry(std::string_view name) const;

  // Appends one attachment; the extension is the text after the last "." of `name` (all of
  // `name` when it holds none).
  void AddAttachment(const std::string& path, const std::string& name);
  // Removes attachment `index` (0-based); an index out of range is ignored.
  void RemoveAttachment(size_t index);

  // Frees the body and the entries and leaves the upload empty; the attachments stay. Does
  // nothing while no upload is held. False after an unexpected failure.
  [[nodiscard]] bool ReleaseUpload();

  // The names on disk of the queued files (each path's last piece), comma-separated.
  std::string ShowAttachments() const;

  std::string_view Body() const { return {RequestBody.get(), RequestBodySize}; }
};

// The text after the last "." of `name`; all of `name` when it holds none.
std::string ExtensionOf(std::string_view name);

}  // namespace letterdove
