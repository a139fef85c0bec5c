/*
 * Builds multipart bodies from parts and runs them through a component in memory. A test joins
 * parts with MultipartBody and names the same boundary through FormDataType. Post then wraps both
 * in a new request context and starts the component's page with it. The constructor first points
 * LETTERDOVE_DIR at the page's own folder and fixes the engine's clock, so files and time stamps
 * are predictable.
 */
#include "upload/upload_page.h"

#include <cstdlib>
#include <filesystem>

#include "component/mail_engine.h"
#include "support/engine_access.h"

namespace letterdove::testing {

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  // An unset variable leaves old_ empty, which differs from one set to "": the destructor unsets
  // the first and restores the second.
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

Part FieldPart(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

Part FilePart(const std::string& name, const std::string& file_name, const std::string& content) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
              "\"\r\nContent-Type: application/octet-stream",
          content};
}

// One part with boundary "XyZ" gives "--XyZ", its headers, a blank line, its content and
// "--XyZ--"; no parts give only the closing line.
std::string MultipartBody(std::string_view boundary, const std::vector<Part>& parts) {
  std::string body;
  for (const Part& part : parts) {
    body += "--";
    body += boundary;
    body += "\r\n" + part.headers + "\r\n\r\n" + part.content + "\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}

std::string FormDataType(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

UploadPage::UploadPage() : component_dir_("LETTERDOVE_DIR", own_.Path()) {
  testing::EngineOf(ld).Clock = std::make_shared<FixedClock>();
}

int32_t UploadPage::Post(const std::string& content_type, std::string body, const char* method) {
  // The member keeps the context alive after Post returns, until the next Post replaces it.
  context_ = std::make_unique<ScriptedContext>(
      std::map<std::string, std::string>{{"REQUEST_METHOD", method},
                                         {"CONTENT_TYPE", content_type}},
      std::move(body));
  return ld.OnStartPage(context_.get());
}

std::vector<std::string> UploadPage::SpoolFiles() const {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(own_.Path())) {
    const std::string name = item.path().filename().string();
    if (name != "LDErrors.log" && name != "ZentrovaleMail.Log") names.push_back(name);
  }
  return names;
}

}  // namespace letterdove::testing
