#include "compose/signed_message.h"

#include <new>
#include <string>
#include <vector>

#include "compose/dkim_canonical.h"

namespace letterdove::compose {
namespace {

// Takes the composed message: the header block kept (it is small, and the signature needs its
// fields), the body only hashed.
class HashingSink final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    if (in_body_) {
      body_.Feed(bytes);
      return true;
    }
    const size_t from = header_.size() < 3 ? 0 : header_.size() - 3;
    header_.append(bytes);
    const size_t end = header_.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      in_body_ = true;
      body_.Feed(std::string_view(header_).substr(end + 4));
      header_.resize(end + 4);
    }
    return true;
  }
  const std::string& HeaderBlock() const { return header_; }
  bool FinishBody(platform::Sha256Digest& digest) { return body_.Finish(digest); }

 private:
  std::string header_;
  bool in_body_ = false;
  RelaxedBodyHash body_;
};

}  // namespace

BodyResult WriteSignedMessage(PreparedMessage& message, std::span<const DkimKey> keys,
                              int64_t signing_time, ByteSink& sink) {
  try {
    std::string signature_fields;
    {
      HashingSink hashing;
      const BodyResult first = message.Write(hashing);
      if (first != BodyResult::kWritten) return first;
      platform::Sha256Digest body_hash;
      if (!hashing.FinishBody(body_hash)) return BodyResult::kSigningFailed;
      const std::vector<std::string> names =
          DkimSignedHeaderNames(hashing.HeaderBlock(), message.Fields().HeaderList);
      for (const DkimKey& key : keys) {
        const std::string field =
            DkimSignatureField(key, hashing.HeaderBlock(), names, body_hash, signing_time);
        if (field.empty()) return BodyResult::kSigningFailed;
        signature_fields += field;
      }
    }
    if (!sink.Write(signature_fields)) return BodyResult::kSinkFailed;
    return message.Write(sink);
  } catch (const std::bad_alloc&) {
    return BodyResult::kSinkFailed;
  }
}

BodyResult WriteSignedMessage(const MessageFields& fields, const MessageStamp& stamp,
                              std::span<const DkimKey> keys, int64_t signing_time, ByteSink& sink,
                              ComposeBuffers& buffers, BoundarySource& boundaries) {
  PreparedMessage message(fields, stamp, buffers);
  const BodyResult prepared = message.Prepare(boundaries);
  if (prepared != BodyResult::kWritten) return prepared;
  return WriteSignedMessage(message, keys, signing_time, sink);
}

uint64_t SignatureFieldsSize(const MessageFields& fields, const MessageStamp& stamp,
                             std::span<const DkimKey> keys, int64_t signing_time) {
  if (keys.empty()) return 0;
  // The names signed depend on which fields the header block has, not on its boundary.
  const std::vector<std::string> names = DkimSignedHeaderNames(
      BuildHeaderBlock(fields, stamp, std::string(kBoundaryStart) +
                                          std::string(kBoundaryRandomLength, 'x')),
      fields.HeaderList);
  uint64_t size = 0;
  for (const DkimKey& key : keys) size += DkimSignatureFieldSize(key, names, signing_time);
  return size;
}

BodyResult WriteMessageWithSignatures(PreparedMessage& message, std::span<const DkimKey> keys,
                                      int64_t signing_time, ByteSink& sink) {
  if (keys.empty()) return message.Write(sink);
  return WriteSignedMessage(message, keys, signing_time, sink);
}

BodyResult WriteMessageWithSignatures(const MessageFields& fields, const MessageStamp& stamp,
                                      std::span<const DkimKey> keys, int64_t signing_time,
                                      ByteSink& sink, ComposeBuffers& buffers) {
  PreparedMessage message(fields, stamp, buffers);
  const BodyResult prepared = message.Prepare();
  if (prepared != BodyResult::kWritten) return prepared;
  return WriteMessageWithSignatures(message, keys, signing_time, sink);
}

}  // namespace letterdove::compose
