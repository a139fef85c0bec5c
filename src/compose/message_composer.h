// The whole message as the data phase sends it: the header block and the MIME body, written in
// one streaming pass. Unstuffed: the caller stuffs the data stream.
//
// Layout: without attachments the message is a multipart/alternative of the text part (and
// the HTML part when HTMLBody is set); with attachments a multipart/mixed of that text (as a
// nested multipart/alternative when there is HTML) and one part per attachment. Each
// multipart has a boundary of its own, drawn for this message.
#pragma once

#include <cstdint>
#include <memory>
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

// A message laid out once and then written as often as needed with the same layout: every
// attachment opened (and kept open), every text file read through once, each part's encoding
// chosen and the boundaries drawn. Its exact size is known before the first byte is written,
// and a signature's hash and the data phase see the same bytes without the files being opened
// and examined again.
class PreparedMessage {
 public:
  // `fields` and `buffers` outlive the message.
  PreparedMessage(const MessageFields& fields, const MessageStamp& stamp, ComposeBuffers& buffers);
  ~PreparedMessage();
  PreparedMessage(const PreparedMessage&) = delete;
  PreparedMessage& operator=(const PreparedMessage&) = delete;

  // Opens and examines the attachments and draws the boundaries from `boundaries`, again when
  // a part sent as it is holds one as a line. kWritten when the message can be written,
  // kAttachmentUnreadable when a file cannot be opened or read, kSinkFailed without memory.
  // Once it succeeded a call answers kWritten at once; after a failure it tries again.
  BodyResult Prepare(BoundarySource& boundaries);
  // The same with boundaries from the random source.
  BodyResult Prepare();

  // The exact size of what Write writes, line ends included and dot-stuffing not (RFC 1870's
  // SIZE): the layout counted, texts encoded into a counter, attachments counted from the sizes
  // found (a file in base64 is not read). None before a successful Prepare, or without memory.
  std::optional<uint64_t> Size() const;

  // Writes the header block and the MIME body, unstuffed (the caller stuffs the data stream).
  // Each call writes the same bytes as long as the files do not change: a file found shorter,
  // or a text sent as it is found no longer clean, fails the message (kAttachmentUnreadable)
  // rather than going out other than laid out. kSinkFailed also before a successful Prepare.
  BodyResult Write(ByteSink& sink);

  const MessageFields& Fields() const { return fields_; }
  const MessageStamp& Stamp() const { return stamp_; }
  // Closes the attachment files; the message cannot be written again until prepared again.
  void Close();

 private:
  class Parts;

  const MessageFields& fields_;
  MessageStamp stamp_;
  ComposeBuffers& buffers_;
  std::unique_ptr<Parts> parts_;  // set once prepared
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

}  // namespace letterdove::compose
