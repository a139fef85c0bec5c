// The message's header block, every line with its text, condition and order, ending with the
// empty line; CR and LF left out of every inserted value.
#pragma once

#include <string>
#include <string_view>

#include "compose/message_fields.h"
#include "platform/clock.h"

namespace letterdove::compose {

// The fixed boundary of every message.
inline constexpr std::string_view MimeBoundary = "gc0p4Jq0M2Yt08jU534c0p";

// The values that make one message unique: its Date and its Message-ID.
struct MessageStamp {
  std::string Date;       // RFC 5322 date-time in local time, e.g. "Tue, 22 Dec 2026 13:04:05 +0100"
  std::string MessageId;  // with its angle brackets
};
MessageStamp StampMessage(const platform::Clock& clock, std::string_view from_address);

std::string BuildHeaderBlock(const MessageFields& fields, const MessageStamp& stamp);

}  // namespace letterdove::compose
