// The data phase: DATA and its 354, the header block, the MIME body, all dot-stuffed, and the
// end-of-data marker. The reply to the end of data is left for the caller.
#pragma once

#include <cstdint>
#include <string>

#include "compose/compose_buffers.h"
#include "compose/header_block.h"
#include "compose/message_fields.h"
#include "mail/smtp_connection.h"
#include "platform/clock.h"

namespace letterdove::mail {

// True when the whole message and the marker were handed to the connection; false when DATA
// was not answered with 354, an attachment could not be read, or a send failed. The message
// is stamped (Date, Message-ID) from `clock`, and `message_id` gets its Message-ID once it is
// composed; composing works in `work`.
[[nodiscard]] bool SendMessageData(SmtpConnection& connection,
                                   const compose::MessageFields& fields,
                                   const platform::Clock& clock, compose::ComposeBuffers& work,
                                   std::string& message_id);
// The same with a stamp made before (the one the message's size was counted with).
[[nodiscard]] bool SendMessageData(SmtpConnection& connection,
                                   const compose::MessageFields& fields,
                                   const compose::MessageStamp& stamp,
                                   compose::ComposeBuffers& work, std::string& message_id);

}  // namespace letterdove::mail
