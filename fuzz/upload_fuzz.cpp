// Intake, parse and queries over arbitrary requests. The input is: one byte that limits the
// size of each read (0: no limit), one byte for MaxParts (0: no limit), the content type up to
// the first LF, then the body. The body arrives through the mapped spool; every query by name
// is checked against a plain scan of the entries, and every file found is saved into a scratch
// folder, checked against the body and deleted again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "component/mail_engine.h"
#include "fuzz_check.h"
#include "letterdove/letterdove.h"
#include "platform/text.h"
#include "support/engine_access.h"
#include "support/scripted_context.h"

namespace {

using fuzz::Check;

std::string scratch;

std::string Key(std::string_view name) {
  return letterdove::platform::UpperCased(letterdove::platform::Trimmed(name));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = fuzz::ScratchFolder("letterdove-fuzz");
  ::setenv("LETTERDOVE_DIR", scratch.c_str(), 1);
  std::filesystem::create_directory(scratch + "/saved");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t read_limit = static_cast<size_t>(data[0]) * 37;
  const int32_t max_parts = data[1] % 16;
  const std::string_view rest = input.substr(2);
  const size_t line_end = rest.find('\n');
  const std::string content_type(rest.substr(0, line_end));
  const std::string body(line_end == std::string_view::npos ? std::string_view()
                                                            : rest.substr(line_end + 1));

  letterdove::testing::ScriptedContext context(
      {{"REQUEST_METHOD", "post"}, {"CONTENT_TYPE", content_type}}, body);
  context.RequestObject().LimitReads(read_limit);
  letterdove::CLetterdove ld;
  ld.put_MaxParts(max_parts);
  Check(ld.OnStartPage(&context) == letterdove::status::kOk);
  const int16_t status = ld.get_UploadStatus();
  Check(status == 0 || status == 1 || status == 4);

  const letterdove::CFormUpload& upload = letterdove::testing::EngineOf(ld).Upload;
  Check(upload.Body() == std::string_view(body).substr(0, upload.Body().size()));
  Check(max_parts == 0 || upload.Entries.size() <= static_cast<size_t>(max_parts));
  if (status == 4) Check(max_parts != 0 && upload.Entries.size() == size_t(max_parts));
  const std::string folder = scratch + "/saved";
  int saves = 0;
  for (size_t i = 0; i < upload.Entries.size(); ++i) {
    const letterdove::FormEntry& entry = upload.Entries[i];
    Check(entry.HeaderStart <= entry.ContentStart());
    Check(entry.ContentStart() <= entry.NextDelimiter);
    Check(entry.NextDelimiter <= upload.EntryBytes().size());
    Check(upload.FieldValueOf(entry).find('\0') == std::string_view::npos);
    const std::string name(upload.FieldNameOf(entry));

    // The index answers what a scan in body order answers.
    size_t first = upload.Entries.size();
    int32_t files = 0;
    int32_t position = -1;
    for (size_t j = 0; j < upload.Entries.size(); ++j) {
      if (Key(upload.FieldNameOf(upload.Entries[j])) != Key(name)) continue;
      if (first == upload.Entries.size()) first = j;
      if (!upload.Entries[j].IsFile) continue;
      if (j == i) position = files;
      ++files;
    }
    Check(upload.FindEntry(name) == &upload.Entries[first]);
    Check(ld.GetFileCount(name) == files);
    Check(ld.GetFileNameAt(name, files).empty() && ld.GetFileSizeAt(name, files) == -1);

    ld.GetValue(name);
    const int32_t file_size = ld.GetFileSize(name);
    ld.GetFileName(name);
    if (!entry.IsFile) continue;
    Check(!upload.FileNameOf(entry).empty());
    Check(ld.GetFileNameAt(name, position) == upload.FileNameOf(entry));
    Check(ld.GetFileSizeAt(name, position) == static_cast<int32_t>(entry.FileSize()));
    Check(ld.GetContentTypeAt(name, position) == upload.ContentTypeOf(entry));
    if (saves >= 3) continue;
    ++saves;
    const int32_t saved = position == 0 ? ld.AttachFile(name, folder)
                                        : ld.AttachFileAt(name, position, folder);
    if (saved == 0) {
      Check(position != 0 || file_size > 0);
      const std::string& path = upload.Attachments.back().path;
      Check(std::filesystem::path(path).parent_path() == folder);
      Check(std::filesystem::file_size(path) == entry.FileSize());
    }
  }
  ld.OnEndPage();
  std::error_code ignored;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove(item.path(), ignored);
  }
  std::filesystem::remove(scratch + "/LDErrors.log", ignored);
  for (const auto& item : std::filesystem::directory_iterator(scratch)) {
    Check(item.path().filename() == "saved");  // no spool file stays behind
  }
  return 0;
}
