// The MIME body after the header block: the text part, signature and notice, one part per
// attachment and the closing boundary. Bytes are unstuffed: the caller stuffs the data stream.
#pragma once

#include "compose/message_fields.h"

namespace letterdove::compose {

enum class BodyResult {
  kWritten,               // the whole body went to the sink
  kAttachmentUnreadable,  // an attachment file could not be opened or read
  kSinkFailed,            // the sink refused bytes
};

BodyResult WriteMimeBody(const MessageFields& fields, ByteSink& sink);

}  // namespace letterdove::compose
