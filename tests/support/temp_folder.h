// A fresh folder under the temporary folder for one test, removed with everything in it when
// the object goes.
#pragma once

#include <string>

namespace letterdove::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path() joined with `name`.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `bytes` to `path`, replacing it; fails the calling test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace letterdove::testing
