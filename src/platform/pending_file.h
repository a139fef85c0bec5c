// A file written under no name and given its name only once it is whole, so that a process
// killed at any moment leaves either no file or the whole file under the name: an unnamed file
// in the target folder (O_TMPFILE) linked into place with linkat; where the file system has no
// unnamed files, a hidden file of random name renamed into place without replacing anything.
#pragma once

#include <string>

#include "platform/files.h"

namespace letterdove::platform {

class PendingFile {
 public:
  // A new file in `folder` (mode 0600); not open on failure, with errno's value in `error`.
  [[nodiscard]] static PendingFile CreateIn(const std::string& folder, int* error = nullptr);

  PendingFile() = default;
  ~PendingFile();  // a file never named is removed
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }
  // The file to write into.
  File& Contents() { return file_; }

  // Gives the file the name `path` (in the same folder) when nothing has it yet: kNone when
  // named, kNameTaken when something has it (the file stays pending), kOther on any other
  // failure. A named file is closed; a close that fails removes it again (kOther).
  [[nodiscard]] CreateError Publish(const std::string& path);

 private:
  void Discard();

  File file_;
  std::string hidden_path_;  // the hidden name where the file system has no unnamed files
};

}  // namespace letterdove::platform
