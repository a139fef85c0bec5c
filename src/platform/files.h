// Files, over POSIX. Every call retries EINTR and reports failure by its result; errno is
// read only here. Files the component creates are opened with O_NOFOLLOW and mode 0600, so a
// symbolic link planted in a shared folder cannot redirect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace letterdove::platform {

struct CreatedFile;

// What ReadFull and Size answer on failure: no count of bytes.
inline constexpr long long kNoByteCount = -1;

// An open file descriptor, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates `path` for reading and writing only when it does not exist yet.
  [[nodiscard]] static CreatedFile CreateExclusive(const std::string& path);
  // Opens an existing file for reading only.
  [[nodiscard]] static File OpenForReading(const std::string& path);

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] int Descriptor() const { return fd_; }
  // Writes all bytes; false on any failure.
  [[nodiscard]] bool WriteAll(const void* data, size_t length);
  [[nodiscard]] bool WriteAll(std::string_view bytes) {
    return WriteAll(bytes.data(), bytes.size());
  }
  // Appends the `length` bytes of `source` from `offset` on, inside the kernel
  // (copy_file_range) where the file systems allow it and `offset` lies on a page boundary,
  // through a buffer of 128 KiB otherwise; false on any failure (a source shorter than
  // asked included).
  [[nodiscard]] bool WriteCopyOf(const File& source, uint64_t offset, uint64_t length);
  // Reads up to `length` bytes, fewer only at the end of the file; kNoByteCount on failure.
  [[nodiscard]] long long ReadFull(void* buffer, size_t length);
  // The file's size in bytes, or kNoByteCount.
  [[nodiscard]] long long Size() const;
  [[nodiscard]] bool Rewind();
  // Closes the descriptor; false when close reported a failure (data may be lost). A caller
  // that has nothing more to lose may pass the answer over.
  bool Close();

 private:
  int fd_ = -1;
};

// Why an exclusive creation failed.
enum class CreateError {
  kNone,       // created
  kNameTaken,  // something (a file, a folder, a link) already has the name
  kOther,      // any other failure: no such folder, access refused, a NUL in the path, ...
};

struct CreatedFile {
  File file;  // open when error is kNone
  CreateError error = CreateError::kNone;
};

// One read of up to `length` bytes from `descriptor` (a pipe, a socket or a file), retried when a
// signal interrupts it: the bytes read, 0 at the end of the input, kNoByteCount on a failure.
[[nodiscard]] long long ReadSome(int descriptor, void* buffer, size_t length);

// Asks that a pipe hold 1 MiB rather than 64 KiB, so that its writer runs ahead in large steps
// instead of waking the reader every 16 pages. Advice only: anything else is left as it is.
void WidenPipe(int descriptor);

// Whether a file can be opened for reading: kOk; kMissing when the file does not exist or its
// path is unusable (ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL); kOtherFailure for any other
// reason (access denied, too many open files, ...).
enum class OpenTest { kOk, kMissing, kOtherFailure };
[[nodiscard]] OpenTest TestOpenForReading(const std::string& path);

// True when `path` names something that exists (a dangling symbolic link counts too).
[[nodiscard]] bool PathExists(const std::string& path);

// Deletes a file, telling the failures callers must tell apart.
enum class DeleteResult { kDeleted, kAccessRefused, kNotFound, kOther };
[[nodiscard]] DeleteResult DeleteFile(const std::string& path);


// The two logs keep their on-disk format: every LF written is stored as CR LF, every other
// byte unchanged. AppendLogText appends `text` so converted, creating the file (0600) when
// missing; TruncateLogFile empties it (creating it when missing). Both write only to a regular
// file owned by the process's user with one link, opened without following a link, without
// waiting (a named pipe) and without taking a terminal: a log planted by someone else in a shared
// folder is passed over, never written, read through or waited on. Both answer false on any
// failure or refusal, which the callers pass over.
[[nodiscard]] bool AppendLogText(const std::string& path, std::string_view text);
// AppendLogText for a log that must not grow without end: once it holds `limit` bytes or more
// it is renamed to `path` + ".1" (replacing the previous one) and a new log is begun.
[[nodiscard]] bool AppendLogTextCapped(const std::string& path, std::string_view text,
                                       uint64_t limit);
[[nodiscard]] bool TruncateLogFile(const std::string& path);
// Replaces the log at `path` with `text`, so converted, in one step: the text goes into a new
// file of its own (0600) in the same folder, which is then renamed over `path`; a reader or
// another writer sees the old log or the new one whole, never a mixture. A symbolic link at
// `path` is left in place and nothing is written (false).
[[nodiscard]] bool ReplaceLogFile(const std::string& path, std::string_view text);

// Appends `line` to the log at `path` in one write (O_APPEND), its bytes unchanged, under the
// rules of AppendLogText (created 0600 when missing; a file not the process's own is passed
// over). Writers in several processes never cut into each other's lines: the kernel appends
// each write whole to a regular file. False on any failure or refusal.
[[nodiscard]] bool AppendRecordLine(const std::string& path, std::string_view line);

// Gives the finished file `temporary` its name `path` only when nothing has that name yet
// (renameat2 RENAME_NOREPLACE; link and unlink where the file system lacks it): a reader of the
// folder sees the file whole or not at all, and nothing already there is replaced. False on any
// failure; `temporary` is then removed. `name_taken` tells a taken name from other failures.
[[nodiscard]] bool PublishFile(const std::string& temporary, const std::string& path,
                               bool& name_taken);

}  // namespace letterdove::platform
