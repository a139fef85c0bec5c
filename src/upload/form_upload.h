// CFormUpload: what a page's form upload brought (the request body, mapped read-only from its
// unnamed spool file, and one FormEntry per part with an index by field name) and the list of
// files to attach to the next mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "letterdove/results.h"
#include "platform/attachment.h"
#include "platform/event_log.h"
#include "platform/file_mapping.h"
#include "platform/files.h"

namespace letterdove {

// One part of a multipart/form-data body, as positions in the body only: names, file names
// and values are read from the body when a query asks, so that a part costs a few dozen bytes
// whatever it holds. A part is a file when its Content-Disposition line has a "filename"
// parameter whose text names a file; otherwise it is a plain field. A pair of a urlencoded form
// is a plain field whose positions lie in CFormUpload::Decoded (see urlencoded_parser.h).
struct FormEntry {
  uint64_t HeaderStart = 0;    // first byte after the delimiter that opens the part
  uint64_t NextDelimiter = 0;  // first byte of the delimiter after the part
  uint32_t ContentOffset = 0;  // the content's first byte, counted from HeaderStart
  uint32_t NameOffset = 0;     // the field name, counted from HeaderStart
  uint32_t NameLength = 0;
  uint8_t BreakLength = 2;     // the line end before the next delimiter: CR LF 2, LF 1
  bool IsFile = false;
  bool Dropped = false;        // a file left out by MaxFileBytes or MaxFiles: its bytes unused
  bool NameUnescaped = false;  // the name held an escaped quote: it is kept read apart

  uint64_t ContentStart() const { return HeaderStart + ContentOffset; }
  // The file's size: the content without the line end before the delimiter (0 when shorter).
  uint64_t FileSize() const {
    const uint64_t end = NextDelimiter >= BreakLength ? NextDelimiter - BreakLength : 0;
    return end > ContentStart() ? end - ContentStart() : 0;
  }
};

using FormEntries = std::deque<FormEntry>;  // grows without moving what it holds

class CFormUpload {
 public:
  CFormUpload() = default;
  virtual ~CFormUpload() = default;
  CFormUpload(const CFormUpload&) = delete;
  CFormUpload& operator=(const CFormUpload&) = delete;

  // The upload.
  FormEntries Entries;             // in the order the parts stand in the body
  platform::File Spool;            // the unnamed spool file that holds the body
  platform::FileMapping Mapping;   // the body, read-only
  int32_t NoUpload = 1;            // 1 while no body and no entries are held
  // A urlencoded body's pairs, decoded (each name followed by its value): its entries point
  // here rather than into the body.
  bool PlainForm = false;
  std::string Decoded;
  // The request URL's query string, taken at the intake whatever the method.
  std::string Query;
  // The bytes the last intake read of the body (a plain form's body is let go after its parse).
  uint64_t BodyBytes = 0;

  // The intake's limits and outcome.
  int32_t MaxRequestBytes = 0;     // 0: no limit of our own
  int32_t MaxParts = 10000;        // 0: no limit
  int32_t MaxFileBytes = 0;        // a larger file is dropped; 0: no limit
  int32_t MaxFiles = 0;            // files beyond this count are dropped; 0: no limit
  UploadStatus IntakeStatus = UploadStatus::kNoBody;  // how the last intake ended
  // The last intake's event record until it is written (upload_record.h).
  std::optional<platform::EventRecord> PendingRecord;

  // The files queued for the next mail, in the order queued.
  std::vector<platform::Attachment> Attachments;

  std::string_view Body() const { return Mapping.Bytes(); }
  // Where the entries' positions point: Decoded for a urlencoded form, else the body.
  std::string_view EntryBytes() const { return PlainForm ? std::string_view(Decoded) : Body(); }

  // Sorts the entries by field name for the lookups below; run once after the parse.
  void BuildIndex();

  // The first entry in body order whose name equals `name`, both trimmed of white space and
  // compared without regard to ASCII letter case; null when there is none.
  const FormEntry* FindEntry(std::string_view name) const;
  // The number of file entries under `name`, and the `index`-th of them (from 0) in body
  // order, null when out of range.
  size_t FileCount(std::string_view name) const;
  const FormEntry* FindFile(std::string_view name, int64_t index) const;

  // What an entry holds, read from the body.
  std::string_view FieldNameOf(const FormEntry& entry) const;
  // The file's name as the saved file, the log and the mail carry it (upload/file_name_rule.h);
  // empty for a plain field.
  std::string FileNameOf(const FormEntry& entry) const;
  std::string_view ContentTypeOf(const FormEntry& entry) const;  // empty when none declared
  // A plain field's value: its content up to the delimiter (the CR LF before it included; a
  // urlencoded pair has none), ending early at a NUL.
  std::string_view FieldValueOf(const FormEntry& entry) const;
  // A file's bytes (without the CR LF before the delimiter).
  std::string_view FileBytesOf(const FormEntry& entry) const;

  // Appends one attachment; the extension is the text after the last "." of `name` (all of
  // `name` when it holds none). `media_type`, when not empty, is the type it is mailed as.
  void AddAttachment(const std::string& path, const std::string& name,
                     const std::string& media_type = {});
  // Removes attachment `index` (0-based); an index out of range is ignored.
  void RemoveAttachment(size_t index);

  // Frees the body and the entries and leaves the upload empty; the attachments, the limits
  // and IntakeStatus stay. Does nothing while no upload is held. False after an unexpected
  // failure.
  [[nodiscard]] bool ReleaseUpload();

  // The names on disk of the queued files (each path's last piece), comma-separated.
  std::string ShowAttachments() const;

 private:
  using IndexRange = std::pair<std::vector<uint32_t>::const_iterator,
                               std::vector<uint32_t>::const_iterator>;
  IndexRange EqualNames(std::string_view name) const;
  std::string_view HeadersOf(const FormEntry& entry) const;

  std::vector<uint32_t> index_;  // entry numbers sorted by folded name, body order kept
  // The names that held an escaped quote, read, by their entry's HeaderStart.
  std::unordered_map<uint64_t, std::string> unescaped_names_;
};

// Field names compare trimmed of white space and without regard to ASCII letter case, byte by
// byte: below 0, 0 or above 0 as `a` sorts before, with or after `b`.
int CompareFieldNames(std::string_view a, std::string_view b);

// The text after the last "." of `name`; all of `name` when it holds none.
std::string ExtensionOf(std::string_view name);

}  // namespace letterdove
