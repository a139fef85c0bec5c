/*
 * Composes a message into a new file under a temporary name and gives it its final name once it is
 * complete. WriteToOutbox and SaveMessageFile both stamp the message and pass through
 * WriteMessageFile; they differ in where the path comes from and in whether attachments may be
 * cleared afterwards. The order is create, compose, close, publish, and a failure in composing or
 * closing deletes the temporary file. The outcome goes back as the result code, with its text in
 * the ServerResponse of the caller's state.
 */
#include "mail/transport_file.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/random.h"

namespace letterdove::mail {
namespace {

// A temporary name that is tried again when taken (another writer, a leftover).
constexpr int kTemporaryNameAttempts = 8;

// Lets the composer write straight into the open file. It only refers to the file, which must
// outlive it; closing stays with WriteMessageFile.
class FileSink final : public compose::ByteSink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  bool Write(std::string_view bytes) override { return file_.WriteAll(bytes); }

 private:
  platform::File& file_;
};

// "<folder of path>/.<name of path>.<random>.tmp": in the same folder, so the rename stays on
// one file system, and hidden from a pickup job that looks for "*.eml".
std::string TemporaryNameFor(const std::string& path) {
  // "/out/a.eml" splits into "/out/" and "a.eml" and gives "/out/.a.eml.<16 hex digits>.tmp". A
  // path without a slash gives an empty folder, so the temporary file lies in the working
  // directory, as the final one will.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char random[8] = {};
  static_cast<void>(platform::FillRandomBytes(random, sizeof random));
  std::string suffix;
  constexpr char kHex[] = "0123456789abcdef";
  // Each byte gives two digits, the high half first: 0x3f becomes "3f".
  for (const unsigned char byte : random) suffix.append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
  return folder + "." + name + "." + suffix + ".tmp";
}

SendMailResult WriteMessageFile(const std::string& path, const HandOffSettings& settings,
                                const compose::MessageStamp& stamp, HandOffState& state) {
  // A path that ends in a slash names a folder and leaves no name for the file.
  if (path.empty() || path.back() == '/') {
    state.ServerResponse = "no file name to write the message to";
    return SendMailResult::kMailProgramFailed;
  }
  platform::CreatedFile created;
  std::string temporary;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = TemporaryNameFor(path);
    created = platform::File::CreateExclusive(temporary);
    // Only a taken name is worth another try with new random digits; success or another error ends
    // the loop. If all eight names are taken, the last error is still set and the test below
    // reports it.
    if (created.error != platform::CreateError::kNameTaken) break;
  }
  if (created.error != platform::CreateError::kNone) {
    state.ServerResponse = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return SendMailResult::kMailProgramFailed;
  }
  FileSink sink(created.file);
  const compose::BodyResult composed = ComposeForHandOff(settings, stamp, sink, state);
  // Closed before the result is judged, because a write error may show only at closing, and before
  // publishing, so that the final name never belongs to a file still being written.
  const bool closed = created.file.Close();
  if (composed != compose::BodyResult::kWritten || !closed) {
    static_cast<void>(platform::DeleteFile(temporary));
    if (composed == compose::BodyResult::kAttachmentUnreadable) {
      state.ServerResponse = "an attachment could not be read; no file was written";
      return SendMailResult::kDataFailed;
    }
    state.ServerResponse = "the message could not be written to " + path;
    return SendMailResult::kMailProgramFailed;
  }
  bool name_taken = false;
  // `name_taken` separates a target that already exists from other failures, so the caller can
  // tell a clash of names from a folder that cannot be used.
  if (!platform::PublishFile(temporary, path, name_taken)) {
    state.ServerResponse = name_taken ? path + " already exists" : "cannot name the file " + path;
    return SendMailResult::kMailProgramFailed;
  }
  state.ServerResponse = path;
  return SendMailResult::kSent;
}

// The Message-ID's text between its brackets is made of the stamp's hexadecimal digits, a dot
// and a plain domain name: it can name a file, never a folder or a hidden name.
bool IsPlainFileName(std::string_view name) {
  // A NUL byte would end the path early in the system calls, and a slash would lead into another
  // folder.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

SendMailResult WriteToOutbox(const std::string& folder, const HandOffSettings& settings,
                             HandOffState& state) {
  // One stamp serves both the file name and the composed message, so the two carry the same
  // Message-ID.
  const compose::MessageStamp stamp =
      compose::StampMessage(*settings.Clock, settings.Message.FromAddress);
  std::string_view name = stamp.MessageId;
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
    name = name.substr(1, name.size() - 2);
  }
  if (!IsPlainFileName(name)) {
    state.ServerResponse = "the Message-ID cannot name a file";
    return SendMailResult::kMailProgramFailed;
  }
  // "out" and "out/" lead to the same file path.
  const std::string separator = !folder.empty() && folder.back() == '/' ? "" : "/";
  const SendMailResult result =
      WriteMessageFile(folder + separator + std::string(name) + ".eml", settings, stamp, state);
  // Attachments are cleared only once the message has its final name, so a failed attempt keeps
  // them for another. If clearing fails, the message file stays in the outbox all the same.
  if (result != SendMailResult::kSent) return result;
  if (settings.ClearAttachments && !ClearAttachedFiles(state.Attachments)) {
    return SendMailResult::kAttachmentNotDeleted;
  }
  return result;
}

SendMailResult SaveMessageFile(const std::string& path, const HandOffSettings& settings,
                               HandOffState& state) {
  // ClearAttachments is not looked at here, so the attachments remain even when it is set.
  return WriteMessageFile(path, settings,
                          compose::StampMessage(*settings.Clock, settings.Message.FromAddress),
                          state);
}

}  // namespace letterdove::mail
