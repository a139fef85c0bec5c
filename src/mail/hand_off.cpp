#include "mail/hand_off.h"

#include "compose/counting_sink.h"
#include "compose/signed_message.h"
#include "platform/files.h"

namespace letterdove::mail {
namespace {

// A program or a file is written in large steps: the composer's pieces are small.
constexpr size_t kHandOffBuffer = 64 * 1024;
constexpr std::string_view kDataEndLine = "\r\n";

class BufferedSink final : public compose::ByteSink {
 public:
  explicit BufferedSink(compose::ByteSink& next) : next_(next) { buffer_.reserve(kHandOffBuffer); }
  bool Write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() > kHandOffBuffer && !Flush()) return false;
    if (bytes.size() >= kHandOffBuffer) return next_.Write(bytes);
    buffer_.append(bytes);
    return true;
  }
  bool Flush() {
    if (buffer_.empty()) return true;
    const bool written = next_.Write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  compose::ByteSink& next_;
  std::string buffer_;
};

}  // namespace

std::optional<Transport> ParseTransport(std::string_view value) {
  if (value == "smtp") return Transport{Transport::Kind::kSmtp, {}};
  if (value == "sendmail") return Transport{Transport::Kind::kSendmail, {}};
  constexpr std::string_view kFilePrefix = "file:";
  if (value.starts_with(kFilePrefix) && value.size() > kFilePrefix.size() &&
      value.find('\0') == std::string_view::npos) {
    return Transport{Transport::Kind::kFile, std::string(value.substr(kFilePrefix.size()))};
  }
  return std::nullopt;
}

compose::BodyResult ComposeForHandOff(const HandOffSettings& settings,
                                      const compose::MessageStamp& stamp,
                                      compose::ByteSink& sink, HandOffState& state) {
  state.MessageBytes = 0;
  state.MessageID = stamp.MessageId;
  BufferedSink buffered(sink);
  compose::CountingSink counted(buffered, state.MessageBytes);
  const int64_t signing_time = settings.Clock != nullptr ? settings.Clock->WallSeconds() : 0;
  const compose::BodyResult result = compose::WriteMessageWithSignatures(
      settings.Message, stamp, settings.DkimKeys, signing_time, counted, state.ComposeWork);
  if (result != compose::BodyResult::kWritten) return result;
  // The data phase ends with CR LF "." CR LF, whose CR LF a server keeps as the end of the
  // message's last line: the message it stores ends with these two bytes, and so does this one.
  if (!counted.Write(kDataEndLine)) return compose::BodyResult::kSinkFailed;
  return buffered.Flush() ? result : compose::BodyResult::kSinkFailed;
}

bool ClearAttachedFiles(std::vector<platform::Attachment>& attachments) {
  while (!attachments.empty()) {
    if (platform::DeleteFile(attachments.back().path) != platform::DeleteResult::kDeleted) {
      return false;
    }
    attachments.pop_back();
  }
  return true;
}

}  // namespace letterdove::mail
