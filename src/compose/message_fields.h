// What one message is composed of: the stored SendMail arguments, the message properties, the
// custom header lines and the attachments. Views into the engine's state: nothing is
// copied, and the views must not outlive the state they look at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/attachment.h"

namespace letterdove::compose {

struct MessageFields {
  std::string_view FromName;
  std::string_view FromAddress;
  std::string_view RecipientName;
  std::string_view RecipientAddress;
  std::string_view CC;
  std::string_view Subject;
  std::span<const std::string> HeaderList;  // "Name: value" lines, in order
  std::string_view ReplyAddress;
  int32_t Priority = 3;
  std::string_view PriorityText;
  std::string_view ExpiryDateTime;
  std::string_view Sensitivity;
  int32_t RequestReadReceipt = 0;
  std::string_view MailData;
  std::string_view CharSet;
  std::string_view Signature;
  std::string_view CopyRight;
  // When not empty, the text goes as multipart/alternative of the text part and this HTML.
  std::string_view HTMLBody;
  std::span<const platform::Attachment> Attachments;  // in the order queued
};

// Where composed bytes go (the SMTP connection, a buffer in tests). Write answers false when
// the bytes could not be handed on; the writer then stops.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
  // Write for bytes in which no line begins with "." (their first included): a writer that
  // knows it (the quoted-printable encoder) lets the dot-stuffer hand them on as they are.
  virtual bool WriteWithoutLeadingDots(std::string_view bytes) { return Write(bytes); }
};

}  // namespace letterdove::compose
