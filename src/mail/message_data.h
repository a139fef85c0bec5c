// The data phase: DATA and its 354, the header block, the MIME body, all dot-stuffed, and the
// end-of-data marker. The reply to the end of data is left for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "compose/compose_buffers.h"
#include "compose/dkim_signer.h"
#include "compose/message_composer.h"
#include "mail/smtp_connection.h"
#include "platform/clock.h"

namespace letterdove::mail {

// True when the whole message and the marker were handed to the connection; false when DATA
// was not answered with 354, an attachment could not be read, a signature could not be made, or
// a send failed. `message` is prepared here when it is not yet (an attachment that could not be
// read before is tried again), and `message_id` gets its Message-ID once it is composed; the
// stuffing works in `work`. `bytes` counts what was composed, before stuffing. With `dkim_keys`
// the message is signed with each at `signing_time` (compose/signed_message.h).
[[nodiscard]] bool SendMessageData(SmtpConnection& connection, compose::PreparedMessage& message,
                                   std::span<const compose::DkimKey> dkim_keys,
                                   int64_t signing_time, compose::ComposeBuffers& work,
                                   std::string& message_id, uint64_t& bytes);

// The same once DATA was answered with 354 (DATA sent in a group of commands): the message
// and the marker.
[[nodiscard]] bool SendMessageContent(SmtpConnection& connection,
                                      compose::PreparedMessage& message,
                                      std::span<const compose::DkimKey> dkim_keys,
                                      int64_t signing_time, compose::ComposeBuffers& work,
                                      std::string& message_id, uint64_t& bytes);

// The reply that lets the message follow DATA.
inline constexpr int32_t kDataAccepted = 354;

}  // namespace letterdove::mail
