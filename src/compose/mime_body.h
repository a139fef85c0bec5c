// The MIME body after the header block: the text part, signature and notice, one part per
// attachment and the closing boundary. Bytes are unstuffed: the caller stuffs the data stream.
#pragma once

#include "compose/compose_buffers.h"
#include "compose/message_fields.h"

namespace letterdove::compose {

enum class BodyResult {
  kWritten,               // the whole body went to the sink
  kAttachmentUnreadable,  // an attachment file could not be opened or read
  kSinkFailed,            // the sink refused bytes
};

// Writes the body, the closing boundary line and its CR LF last, handing attachments on piece
// by piece. Every attachment file is opened, and every "txt" file read through once, before
// the first byte is written: kAttachmentUnreadable for a file that cannot be opened or read
// leaves the sink untouched, unless a read fails only later, half-way through the file. A
// "txt" file goes raw under 7bit only when it is 7-bit clean (CR LF line ends only, no NUL,
// no byte above 127, no line over 998 bytes, no line that begins with the boundary line),
// otherwise in base64. The work buffers are taken from `buffers`, allocated there when missing.
BodyResult WriteMimeBody(const MessageFields& fields, ByteSink& sink, ComposeBuffers& buffers);
// The same in buffers of its own, for a single message.
BodyResult WriteMimeBody(const MessageFields& fields, ByteSink& sink);

}  // namespace letterdove::compose
