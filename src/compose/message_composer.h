// The whole message as the data phase sends it: the header block and the MIME body, written in
// one streaming pass. Unstuffed: the caller stuffs the data stream.
//
// Layout: without attachments the message is a multipart/alternative of the text part (and
// the HTML part when HTMLBody is set); with attachments a multipart/mixed of that text (as a
// nested multipart/alternative when there is HTML) and one part per attachment. Each
// multipart has a boundary of its own, drawn for this message.
#pragma once

#include <cstdint>
#include <optional>

#include "compose/boundary.h"
#include "compose/compose_buffers.h"
#include "compose/header_block.h"
#include "compose/message_fields.h"

namespace letterdove::compose {

enum class BodyResult {
  kWritten,               // the whole message went to the sink
  kAttachmentUnreadable,  // an attachment could not be opened or read, or was cut short
  kSinkFailed,            // the sink refused bytes
  kSigningFailed,         // a DKIM signature could not be made (compose/signed_message.h)
};

// Every attachment is opened, and every text file read through once, before the first byte is
// written: kAttachmentUnreadable for a file that cannot be opened or read leaves the sink
// untouched, unless a read fails (or the file turns out shorter) only later, half-way through.
// Boundaries come from `boundaries`; one that a part sent as it is holds as a line is drawn
// again. The work buffers are taken from `buffers`, allocated there when missing.
BodyResult WriteMessage(const MessageFields& fields, const MessageStamp& stamp, ByteSink& sink,
                        ComposeBuffers& buffers, BoundarySource& boundaries);
// The same with boundaries from the random source.
BodyResult WriteMessage(const MessageFields& fields, const MessageStamp& stamp, ByteSink& sink,
                        ComposeBuffers& buffers);

// The exact size of the message WriteMessage gives with `stamp` (boundaries of the same
// length), line ends included and dot-stuffing not (RFC 1870's SIZE), found by composing it
// into a counter: the texts are encoded, a text file sent as it is is read, a file in base64
// is counted from its size without being read. None when an attachment cannot be read.
std::optional<uint64_t> ComposedSize(const MessageFields& fields, const MessageStamp& stamp,
                                     ComposeBuffers& buffers);

}  // namespace letterdove::compose
