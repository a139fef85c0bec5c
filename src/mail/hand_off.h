// Handing a composed message to something other than an SMTP server: the program at
// SendmailPath, or a file in an outbox folder. What the transports share: which one a
// Transport value names, what a hand-off reads and changes, and the composing of the exact
// bytes SMTP would send before dot-stuffing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose_buffers.h"
#include "compose/dkim_signer.h"
#include "compose/header_block.h"
#include "compose/message_composer.h"
#include "compose/message_fields.h"
#include "mail/delivery_notification.h"
#include "platform/attachment.h"
#include "platform/clock.h"

namespace letterdove::mail {

inline constexpr std::string_view kDefaultTransport = "smtp";
inline constexpr std::string_view kDefaultSendmailPath = "/usr/sbin/sendmail";

struct Transport {
  enum class Kind { kSmtp, kSendmail, kFile };
  Kind kind = Kind::kSmtp;
  std::string folder;  // kFile: the outbox folder
};

// "smtp", "sendmail" or "file:DIR" (DIR not empty); nothing for any other value.
[[nodiscard]] std::optional<Transport> ParseTransport(std::string_view value);

// What a hand-off reads.
struct HandOffSettings {
  const platform::Clock* Clock = nullptr;
  int32_t TimeOutSpan = 180;                   // seconds the program may take at each step
  std::string_view SendmailPath{};
  std::span<const std::string> RecipientList;  // the envelope recipients
  compose::MessageFields Message;              // FromAddress the envelope sender
  DsnRequest Dsn;
  bool ClearAttachments = false;  // delete the attachments once the message is handed over
  std::span<const compose::DkimKey> DkimKeys{};  // not empty: the message is signed with these
};

// What a hand-off changes.
struct HandOffState {
  std::string& ServerResponse;  // the program's last line of standard error, or the file written
  std::vector<platform::Attachment>& Attachments;  // the handed-over ones go when ClearAttachments
  compose::ComposeBuffers& ComposeWork;
  std::string& MessageID;     // of the message composed
  uint64_t MessageBytes = 0;  // the bytes of the message composed
};

// Composes the message into `sink` as an SMTP server receives it, dot-stuffing undone: CR LF
// line ends, and the CR LF of the end-of-data marker that ends its last line. Written through a
// buffer of 64 KiB; its bytes are counted into state.MessageBytes; state.MessageID gets the
// stamp's Message-ID.
[[nodiscard]] compose::BodyResult ComposeForHandOff(const HandOffSettings& settings,
                                                    const compose::MessageStamp& stamp,
                                                    compose::ByteSink& sink, HandOffState& state);

// Deletes the attachment files from the last to the first, taking each off the list; false at
// the first that cannot be deleted, which stays in the list with every entry before it.
[[nodiscard]] bool ClearAttachedFiles(std::vector<platform::Attachment>& attachments);

}  // namespace letterdove::mail
