#include "compose/signed_message.h"

#include <new>
#include <string>
#include <vector>

#include "compose/dkim_canonical.h"

namespace letterdove::compose {
namespace {

// Records the boundaries of the first pass and gives them again, in order, for the second.
class RepeatedBoundaries final : public BoundarySource {
 public:
  explicit RepeatedBoundaries(BoundarySource& source) : source_(source) {}
  std::string Next() override {
    if (replaying_ && next_ < drawn_.size()) return drawn_[next_++];
    drawn_.push_back(source_.Next());
    return drawn_.back();
  }
  void Repeat() {
    replaying_ = true;
    next_ = 0;
  }

 private:
  BoundarySource& source_;
  std::vector<std::string> drawn_;
  size_t next_ = 0;
  bool replaying_ = false;
};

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

BodyResult WriteSignedMessage(const MessageFields& fields, const MessageStamp& stamp,
                              std::span<const DkimKey> keys, int64_t signing_time, ByteSink& sink,
                              ComposeBuffers& buffers, BoundarySource& boundaries) {
  try {
    RepeatedBoundaries repeated(boundaries);
    std::string signature_fields;
    {
      HashingSink hashing;
      const BodyResult first = WriteMessage(fields, stamp, hashing, buffers, repeated);
      if (first != BodyResult::kWritten) return first;
      platform::Sha256Digest body_hash;
      if (!hashing.FinishBody(body_hash)) return BodyResult::kSigningFailed;
      const std::vector<std::string> names =
          DkimSignedHeaderNames(hashing.HeaderBlock(), fields.HeaderList);
      for (const DkimKey& key : keys) {
        const std::string field =
            DkimSignatureField(key, hashing.HeaderBlock(), names, body_hash, signing_time);
        if (field.empty()) return BodyResult::kSigningFailed;
        signature_fields += field;
      }
    }
    if (!sink.Write(signature_fields)) return BodyResult::kSinkFailed;
    repeated.Repeat();
    return WriteMessage(fields, stamp, sink, buffers, repeated);
  } catch (const std::bad_alloc&) {
    return BodyResult::kSinkFailed;
  }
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

BodyResult WriteMessageWithSignatures(const MessageFields& fields, const MessageStamp& stamp,
                                      std::span<const DkimKey> keys, int64_t signing_time,
                                      ByteSink& sink, ComposeBuffers& buffers) {
  RandomBoundaries boundaries;
  if (keys.empty()) return WriteMessage(fields, stamp, sink, buffers, boundaries);
  return WriteSignedMessage(fields, stamp, keys, signing_time, sink, buffers, boundaries);
}

}  // namespace letterdove::compose
