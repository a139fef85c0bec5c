// The message's header block, every line with its text, condition and order, ending with the
// empty line. Page-given values lose their control bytes, are folded, and travel as RFC 2047
// encoded-words where they cannot stand as they are (compose/header_field.h).
#pragma once

#include <string>
#include <string_view>

#include "compose/message_fields.h"
#include "platform/clock.h"

namespace letterdove::compose {

// The values that make one message unique: its Date and its Message-ID.
struct MessageStamp {
  std::string Date;       // RFC 5322 date-time in local time, e.g. "Tue, 22 Dec 2026 13:04:05 +0100"
  std::string MessageId;  // with its angle brackets
};
MessageStamp StampMessage(const platform::Clock& clock, std::string_view from_address);

// The header block; `boundary` is the one of the message's outermost multipart.
std::string BuildHeaderBlock(const MessageFields& fields, const MessageStamp& stamp,
                             std::string_view boundary);

}  // namespace letterdove::compose
