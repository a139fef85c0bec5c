// A message signed with DKIM as it is sent. The signature fields go first, so the body's hash
// is needed before the first byte: the prepared message is written twice, once into the hash
// and once into the sink, and never held whole.
#pragma once

#include <cstdint>
#include <span>

#include "compose/dkim_signer.h"
#include "compose/message_composer.h"

namespace letterdove::compose {

// Writes one DKIM-Signature field per key, in the order of `keys`, then the message as
// PreparedMessage::Write writes it. kSigningFailed (nothing written) when a signature could not
// be made; the other results as Write's, of either pass: an attachment that turns out unreadable
// in the first pass leaves the sink untouched. The files must not change between the passes.
BodyResult WriteSignedMessage(PreparedMessage& message, std::span<const DkimKey> keys,
                              int64_t signing_time, ByteSink& sink);
// The same for a message prepared here with boundaries from `boundaries`.
BodyResult WriteSignedMessage(const MessageFields& fields, const MessageStamp& stamp,
                              std::span<const DkimKey> keys, int64_t signing_time, ByteSink& sink,
                              ComposeBuffers& buffers, BoundarySource& boundaries);

// The bytes the signature fields of WriteSignedMessage add to the message, 0 without keys.
uint64_t SignatureFieldsSize(const MessageFields& fields, const MessageStamp& stamp,
                             std::span<const DkimKey> keys, int64_t signing_time);

// The prepared message as it is when `keys` is empty, signed by WriteSignedMessage otherwise:
// what every way of sending a message composes.
BodyResult WriteMessageWithSignatures(PreparedMessage& message, std::span<const DkimKey> keys,
                                      int64_t signing_time, ByteSink& sink);
// The same for a message prepared here with boundaries from the random source.
BodyResult WriteMessageWithSignatures(const MessageFields& fields, const MessageStamp& stamp,
                                      std::span<const DkimKey> keys, int64_t signing_time,
                                      ByteSink& sink, ComposeBuffers& buffers);

}  // namespace letterdove::compose
