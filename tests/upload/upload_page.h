// Test fixtures for the upload side: multipart bodies built from parts, a component whose own
// files (the spool, the upload error log) lie in a fresh folder, and a fixed local clock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "letterdove/letterdove.h"
#include "platform/clock.h"
#include "support/scripted_context.h"
#include "support/temp_folder.h"

namespace letterdove::testing {

// Sets an environment variable for the object's lifetime and then puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// 25 December 2000, 10:30:15.123 local time.
class FixedClock final : public platform::Clock {
 public:
  platform::CalendarTime Utc() const override { return Local(); }
  platform::CalendarTime Local() const override {
    return {2000, 12, 25, 1, 10, 30, 15, 123, 0};
  }
  int64_t WallSeconds() const override { return 977740215; }
};

// One part: its header lines (each ending in CR LF is added) and its content.
struct Part {
  std::string headers;
  std::string content;
};
Part FieldPart(const std::string& name, const std::string& value);
Part FilePart(const std::string& name, const std::string& file_name, const std::string& content);
// The parts between "--" boundary lines, closed by "--" boundary "--" CR LF.
std::string MultipartBody(std::string_view boundary, const std::vector<Part>& parts);
std::string FormDataType(std::string_view boundary);

// A component bound to nothing yet, with its own component folder and a fixed clock.
class UploadPage {
 public:
  UploadPage();

  // OnStartPage with an in-memory request; the context stays for inspection.
  int32_t Post(const std::string& content_type, std::string body, const char* method = "POST");
  ScriptedContext& Context() { return *context_; }

  // The names in the component folder now, other than the two logs: a spool that shows up
  // here could be read or left behind.
  std::vector<std::string> SpoolFiles() const;
  std::string Log() const { return ReadFile(own_.File("LDErrors.log")); }
  const std::string& OwnFolder() const { return own_.Path(); }

  CLetterdove ld;
  TempFolder target;  // a folder to save uploads into

 private:
  TempFolder own_;
  ScopedEnvironment component_dir_;
  std::unique_ptr<ScriptedContext> context_;
};

}  // namespace letterdove::testing
