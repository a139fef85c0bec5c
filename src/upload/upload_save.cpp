#include "upload/upload_save.h"

#include <cstdio>
#include <functional>
#include <new>
#include <string_view>

#include "platform/file_mapping.h"
#include "platform/file_type.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/pending_file.h"
#include "upload/file_policy.h"
#include "upload/upload_error_log.h"

namespace letterdove::upload {
namespace {

std::string FolderOr(const std::string& folder) {
  return folder.empty() ? platform::TemporaryFolder() : folder;
}

// "." and ".." name folders, an empty name the folder itself, and a NUL would cut the path
// short of the name that is queued: none of them names a file directly inside the folder.
bool NamesFileInFolder(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos;
}

// The name with the local time put between its base and its extension (the extension starts
// at the last "."; without one the whole name counts as extension), e.g. photo.jpg saved on
// 25 December 2000 at 10:30:15.123 gives photo12252000103015123.jpg. `variant` above 1 is
// appended to the time as "-N".
std::string StampedName(std::string_view name, const platform::CalendarTime& t, int variant) {
  const size_t dot = name.rfind('.');
  const std::string_view base =
      dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%02d", t.month, t.day, t.year,
                t.hour, t.minute, t.second, t.millisecond);
  std::string stamped(base);
  stamped += stamp;
  if (variant > 1) stamped += "-" + std::to_string(variant);
  stamped += extension;
  return stamped;
}

std::string AttachmentLines(const CFormUpload& upload) {
  std::string lines;
  for (size_t i = 0; i < upload.Attachments.size(); ++i) {
    const platform::Attachment& attachment = upload.Attachments[i];
    lines += "Attachments Num " + std::to_string(i + 1) + ": " + attachment.path + "\r\n";
    lines += "File name         : " + attachment.name + "\r\n";
    lines += "File path         : " + attachment.path + "\r\n";
  }
  return lines;
}

// A name, not a path: forwarding and deleting reach only files directly inside the folder.
bool IsPlainFileName(std::string_view name) {
  return NamesFileInFolder(name) && name.find('/') == std::string_view::npos;
}

// Scans `bytes` when a scanner is set: kSaved to go on, else the refusal. The verdict is
// logged under `file_name` either way.
AttachFileResult Scan(std::string_view file_name, std::string_view bytes,
                      const SaveChecks& checks) {
  if (checks.virus_scanner.empty()) return AttachFileResult::kSaved;
  const ScanReport report = ScanBytes(checks.virus_scanner, bytes, checks.scanner_link);
  switch (report.verdict) {
    case ScanVerdict::kClean:
      AppendUploadLog("Virus scan\t:\t" + std::string(file_name) + " is clean\r\n");
      return AttachFileResult::kSaved;
    case ScanVerdict::kFound:
      AppendUploadLog("Virus scan\t:\t" + std::string(file_name) + " holds " + report.detail +
                      "; refused\r\n");
      return AttachFileResult::kMalwareFound;
    case ScanVerdict::kUnscanned:
      break;
  }
  if (checks.scan_required) {
    AppendUploadLog("Virus scan\t:\t" + std::string(file_name) + " not scanned (" +
                    report.detail + "); refused\r\n");
    return AttachFileResult::kNotScanned;
  }
  AppendUploadLog("Virus scan\t:\t" + std::string(file_name) + " not scanned (" + report.detail +
                  "); kept, ScanRequired is 0\r\n");
  return AttachFileResult::kSaved;
}

AttachFileResult Save(CFormUpload& upload, const FormEntry* entry,
                      const std::string& folder_given, const SaveChecks& checks,
                      const platform::Clock& clock) {
  // A file dropped by MaxFileBytes or MaxFiles was not kept: there is none to save.
  if (entry == nullptr || !entry->IsFile || entry->Dropped) return AttachFileResult::kNoSuchFile;
  const std::string folder = FolderOr(folder_given);
  if (folder.empty()) return AttachFileResult::kNoFolder;

  // The name made safe: only its last piece ("../../x.txt" stays inside the folder), no
  // controls, one Unicode spelling; the log and the mail carry the same.
  const std::string file_name = upload.FileNameOf(*entry);
  AppendUploadLog("File name\t:\t" + file_name + "\r\n");

  const std::string_view bytes = upload.FileBytesOf(*entry);
  if (bytes.empty()) return AttachFileResult::kEmptyFile;
  if (!NamesFileInFolder(file_name)) return AttachFileResult::kCannotCreate;

  // The policy looks at the bytes before anything is written: a refused file leaves nothing.
  std::string media_type;
  if (const std::vector<std::string> allowed = ParseAllowedFileTypes(checks.allowed_file_types);
      !allowed.empty()) {
    const PolicyVerdict verdict =
        JudgeFile(file_name, bytes, allowed, platform::SystemMediaTypes());
    const std::string found = verdict.detected.empty() ? "of no type found" : verdict.detected;
    if (!verdict.allowed) {
      AppendUploadLog("File type\t:\t" + file_name + " is " + found + "; refused\r\n");
      return AttachFileResult::kTypeNotAllowed;
    }
    AppendUploadLog("File type\t:\t" + file_name + " is " + found + "\r\n");
    media_type = verdict.mail_type;
  }
  if (const AttachFileResult scanned = Scan(file_name, bytes, checks);
      scanned != AttachFileResult::kSaved) {
    return scanned;
  }

  // The bytes go into a file without a name first, which is named only once it is whole: a
  // process killed at any moment leaves no file or the whole file, never a part of it under
  // the upload's name for the next page to mail on.
  int error = 0;
  platform::PendingFile pending = platform::PendingFile::CreateIn(folder, &error);
  if (!pending.IsOpen()) return AttachFileResult::kCannotCreate;
  if (!pending.Contents().WriteCopyOf(upload.Spool, entry->ContentStart(), bytes.size())) {
    return AttachFileResult::kSaveFailed;  // the unnamed file goes with `pending`
  }

  // Naming it is the test: a name taken before, or by another process between any test and
  // the naming, moves on to the next time-stamped variant, so no save replaces a file and none
  // is lost to a race. Links are never followed. The search is bounded: a folder flooded with
  // variants fails.
  constexpr int kMostVariants = 1000;
  std::string target = platform::JoinPath(folder, file_name);
  platform::CreateError named = platform::CreateError::kOther;
  platform::CalendarTime now{};
  for (int variant = 0; variant <= kMostVariants; ++variant) {
    if (variant == 1) {
      AppendUploadLog("File with this " + file_name + " in this path " + folder +
                      " already exists\r\n");
      now = clock.Local();
    }
    if (variant > 0) target = platform::JoinPath(folder, StampedName(file_name, now, variant));
    named = pending.Publish(target);
    if (named != platform::CreateError::kNameTaken) break;
  }
  if (named != platform::CreateError::kNone) return AttachFileResult::kCannotCreate;
  if (target != platform::JoinPath(folder, file_name)) {
    AppendUploadLog("File saved as " + target + "\r\n");
  }
  AppendUploadLog("file attached is " + target + "Before writing body to file\r\n");

  upload.AddAttachment(target, file_name, media_type);
  AppendUploadLog(AttachmentLines(upload));
  return AttachFileResult::kSaved;
}

AttachFileResult Guarded(const std::function<AttachFileResult()>& save) {
  AppendUploadLog("First step in the save file...\r\n");
  try {
    return save();
  } catch (const std::bad_alloc&) {
    return AttachFileResult::kSaveFailed;
  }
}

}  // namespace

AttachFileResult SaveUploadedFile(CFormUpload& upload, const std::string& name,
                                  const std::string& folder, const SaveChecks& checks,
                                  const platform::Clock& clock) {
  return Guarded([&] { return Save(upload, upload.FindEntry(name), folder, checks, clock); });
}

AttachFileResult SaveUploadedFileAt(CFormUpload& upload, const std::string& name, int32_t index,
                                    const std::string& folder, const SaveChecks& checks,
                                    const platform::Clock& clock) {
  return Guarded(
      [&] { return Save(upload, upload.FindFile(name, index), folder, checks, clock); });
}

AttachFileResult ForwardFile(CFormUpload& upload, const std::string& name,
                             const std::string& folder, const SaveChecks& checks) {
  if (!IsPlainFileName(name)) return AttachFileResult::kNoSuchFile;
  const std::string base = FolderOr(folder);
  if (base.empty()) return AttachFileResult::kNoFolder;
  const std::string path = platform::JoinPath(base, name);
  if (!checks.virus_scanner.empty()) {
    // The file as it lies now is what is scanned; one that cannot be read cannot be scanned.
    const platform::File file = platform::File::OpenForReading(path);
    const long long size = file.IsOpen() ? file.Size() : -1;
    platform::FileMapping mapping;
    if (size < 0 || !mapping.Map(file, static_cast<size_t>(size))) {
      AppendUploadLog("Virus scan\t:\t" + path + " cannot be read\r\n");
      if (checks.scan_required) return AttachFileResult::kNotScanned;
    } else if (const AttachFileResult scanned = Scan(name, mapping.Bytes(), checks);
               scanned != AttachFileResult::kSaved) {
      return scanned;
    }
  }
  upload.AddAttachment(path, name);
  return AttachFileResult::kSaved;
}

std::string DetectedTypeAt(const CFormUpload& upload, const std::string& name, int32_t index) {
  const FormEntry* entry = upload.FindFile(name, index);
  if (entry == nullptr || !entry->IsFile || entry->Dropped) return {};
  return platform::DetectFileType(upload.FileBytesOf(*entry)).media_type;
}

DeleteFileResult DeleteAttachedFile(CFormUpload& upload, const std::string& fileName,
                                    const std::string& folder) {
  if (fileName.empty() || folder.empty()) return DeleteFileResult::kEmptyArgument;
  if (!IsPlainFileName(fileName)) return DeleteFileResult::kOtherFailure;
  const std::string path = platform::JoinPath(folder, fileName);
  switch (platform::DeleteFile(path)) {
    case platform::DeleteResult::kDeleted: break;
    case platform::DeleteResult::kAccessRefused: return DeleteFileResult::kAccessRefused;
    case platform::DeleteResult::kNotFound: return DeleteFileResult::kNotFound;
    case platform::DeleteResult::kOther: return DeleteFileResult::kOtherFailure;
  }
  for (size_t i = upload.Attachments.size(); i > 0; --i) {
    if (upload.Attachments[i - 1].path == path) upload.RemoveAttachment(i - 1);
  }
  return DeleteFileResult::kDeleted;
}

}  // namespace letterdove::upload
