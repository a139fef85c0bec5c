#include "upload/upload_save.h"

#include <cstdio>
#include <functional>
#include <new>
#include <string_view>

#include "platform/files.h"
#include "platform/folders.h"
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

AttachFileResult Save(CFormUpload& upload, const FormEntry* entry,
                      const std::string& folder_given, const platform::Clock& clock) {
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

  // The exclusive creation is the test: a name taken before, or by another process between any
  // test and the creation, moves on to the next time-stamped variant, so no save replaces a
  // file and none is lost to a race. Links are never followed. The search is bounded: a folder
  // flooded with variants fails.
  constexpr int kMostVariants = 1000;
  std::string target = platform::JoinPath(folder, file_name);
  platform::File file;
  platform::CalendarTime now{};
  for (int variant = 0; variant <= kMostVariants; ++variant) {
    if (variant == 1) {
      AppendUploadLog("File with this " + file_name + " in this path " + folder +
                      " already exists\r\n");
      now = clock.Local();
    }
    if (variant > 0) target = platform::JoinPath(folder, StampedName(file_name, now, variant));
    platform::CreatedFile created = platform::File::CreateExclusive(target);
    file = std::move(created.file);
    if (created.error != platform::CreateError::kNameTaken) break;
  }
  if (!file.IsOpen()) return AttachFileResult::kCannotCreate;
  if (target != platform::JoinPath(folder, file_name)) {
    AppendUploadLog("File saved as " + target + "\r\n");
  }
  AppendUploadLog("file attached is " + target + "Before writing body to file\r\n");

  const bool written = file.WriteCopyOf(upload.Spool, entry->ContentStart(), bytes.size());
  if (!file.Close() || !written) {
    // A partial file is no copy of the upload; it goes rather than be mailed on.
    (void)platform::DeleteFile(target);
    return AttachFileResult::kSaveFailed;
  }

  upload.AddAttachment(target, file_name);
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
                                  const std::string& folder, const platform::Clock& clock) {
  return Guarded([&] { return Save(upload, upload.FindEntry(name), folder, clock); });
}

AttachFileResult SaveUploadedFileAt(CFormUpload& upload, const std::string& name, int32_t index,
                                    const std::string& folder, const platform::Clock& clock) {
  return Guarded([&] { return Save(upload, upload.FindFile(name, index), folder, clock); });
}

AttachFileResult ForwardFile(CFormUpload& upload, const std::string& name,
                             const std::string& folder) {
  if (!IsPlainFileName(name)) return AttachFileResult::kNoSuchFile;
  const std::string base = FolderOr(folder);
  if (base.empty()) return AttachFileResult::kNoFolder;
  upload.AddAttachment(platform::JoinPath(base, name), name);
  return AttachFileResult::kSaved;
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
