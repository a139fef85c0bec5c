// An upper bound of the composed message's size, dot-stuffing included, without composing it:
// what MAIL FROM's SIZE parameter announces (RFC 1870) and what is held against the server's
// limit before any of the message is sent.
#pragma once

#include <cstdint>

#include "compose/message_fields.h"

namespace letterdove::compose {

// Bytes the header block, the text parts and every attachment part can take at most:
// `header_block` is the header block's exact length; texts are counted as if every byte had
// to be encoded and stuffed; an attachment as its base64 lines plus its part's headers. A
// file whose size cannot be read counts as empty (the data phase then fails on it anyway).
uint64_t MessageSizeBound(const MessageFields& fields, uint64_t header_block);

}  // namespace letterdove::compose
