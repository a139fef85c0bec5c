// Intake, parse and queries over arbitrary requests. The input is: one byte that limits the
// size of each read (0: no limit), the content type up to the first LF, then the body. Every
// file found is saved into a scratch folder, checked against the body and deleted again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "component/mail_engine.h"
#include "letterdove/letterdove.h"
#include "support/scripted_context.h"
#include "support/engine_access.h"

namespace {

std::string scratch;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under $TMPDIR when set, so that the caller can remove what a run leaves behind: the
  // fuzzer ends by exit() or a crash, with no chance to clean up after itself.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/letterdove-fuzz-XXXXXX";
  Check(::mkdtemp(pattern.data()) != nullptr);
  scratch = pattern;
  ::setenv("LETTERDOVE_DIR", scratch.c_str(), 1);
  std::filesystem::create_directory(scratch + "/saved");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t read_limit = static_cast<size_t>(data[0]) * 37;
  const std::string_view rest = input.substr(1);
  const size_t line_end = rest.find('\n');
  const std::string content_type(rest.substr(0, line_end));
  const std::string body(line_end == std::string_view::npos ? std::string_view()
                                                            : rest.substr(line_end + 1));

  letterdove::testing::ScriptedContext context({{"REQUEST_METHOD", "post"}, {"CONTENT_TYPE", content_type}},
                                    body);
  context.RequestObject().LimitReads(read_limit);
  letterdove::CLetterdove ld;
  Check(ld.OnStartPage(&context) == letterdove::status::kOk);

  const letterdove::CFormUpload& upload = letterdove::testing::EngineOf(ld).Upload;
  Check(upload.Body() == body.substr(0, upload.RequestBodySize));
  const std::string folder = scratch + "/saved";
  int saves = 0;
  for (const letterdove::FormEntry& entry : upload.Entries) {
    Check(entry.ContentStart <= entry.NextDelimiter);
    Check(entry.NextDelimiter <= upload.RequestBodySize);
    Check(!entry.FieldValue || entry.FieldValue->find('\0') == std::string::npos);
    ld.GetValue(entry.FieldName);
    const int32_t file_size = ld.GetFileSize(entry.FieldName);
    const std::string file_name = ld.GetFileName(entry.FieldName);
    if (!entry.UploadFileName || saves >= 3) continue;
    ++saves;
    if (ld.AttachFile(entry.FieldName, folder) == 0) {
      Check(file_size > 0);
      const std::string& path = upload.Attachments.back().path;
      Check(std::filesystem::path(path).parent_path() == folder);
      Check(std::filesystem::file_size(path) == static_cast<uintmax_t>(file_size));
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
