#include "compose/message_composer.h"

#include <optional>

#include <new>
#include <string>
#include <vector>

#include "compose/attachment_part.h"
#include "compose/text_part.h"

namespace letterdove::compose {
namespace {

// Draws before parts that hold a boundary line give up on going raw: with random boundaries a
// second draw is already never needed.
constexpr int kBoundaryDraws = 8;

struct Boundaries {
  std::string mixed;        // with attachments
  std::string alternative;  // the text's multipart (the outermost without attachments)
  std::vector<std::string> all;
};

Boundaries Draw(BoundarySource& source, bool mixed) {
  Boundaries drawn;
  if (mixed) drawn.mixed = source.Next();
  drawn.alternative = source.Next();
  if (drawn.alternative == drawn.mixed) {
    // Two equal boundaries would end each other's parts; one changed character of the same
    // length keeps either from being the start of the other.
    char& last = drawn.alternative.back();
    last = last == 'A' ? 'B' : 'A';
  }
  if (mixed) drawn.all.push_back(drawn.mixed);
  drawn.all.push_back(drawn.alternative);
  return drawn;
}

// Counts what is written to it; attachments in base64 are added by their encoded length.
class SizeCounter final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    count += bytes.size();
    return true;
  }
  uint64_t count = 0;
};

}  // namespace

class PreparedMessage::Parts {
 public:
  Parts(const MessageFields& fields, ComposeBuffers& buffers)
      : fields_(fields),
        buffers_(buffers),
        text_(TextPart::MessageText(fields)),
        html_(TextPart::Html(fields.HTMLBody, fields.CharSet)) {}

  BodyResult Prepare(const MessageStamp& stamp, BoundarySource& source) {
    if (!OpenAttachments()) return BodyResult::kAttachmentUnreadable;
    if (!ChooseBoundaries(source)) return BodyResult::kAttachmentUnreadable;
    header_ = BuildHeaderBlock(fields_, stamp, Outermost());
    return BodyResult::kWritten;
  }

  // The whole message to `sink`; with `counter` (the sink itself) the attachments' contents
  // are counted from their sizes instead of being read.
  BodyResult Emit(ByteSink& sink, SizeCounter* counter) {
    if (!sink.Write(header_)) return BodyResult::kSinkFailed;
    if (!sink.Write("This is a multi-part message in MIME format.\r\n")) {
      return BodyResult::kSinkFailed;
    }
    if (attachments_.empty()) {
      if (!WriteText(sink, boundaries_.alternative)) return BodyResult::kSinkFailed;
      // The CR LF before a boundary line belongs to the boundary (RFC 2046 section 5.1.1).
      return sink.Write("\r\n--" + boundaries_.alternative + "--\r\n")
                 ? BodyResult::kWritten
                 : BodyResult::kSinkFailed;
    }
    if (!WriteText(sink, boundaries_.mixed)) return BodyResult::kSinkFailed;
    bool ends_in_line_end = false;
    for (AttachmentPart& attachment : attachments_) {
      if (!sink.Write("--" + boundaries_.mixed + "\r\n" + attachment.Head(fields_.CharSet))) {
        return BodyResult::kSinkFailed;
      }
      if (counter != nullptr) {
        counter->count += attachment.ContentSize();
      } else {
        switch (attachment.WriteContent(sink, buffers_)) {
          case PartResult::kWritten:
            break;
          case PartResult::kUnreadable:
            return BodyResult::kAttachmentUnreadable;
          case PartResult::kSinkFailed:
            return BodyResult::kSinkFailed;
        }
      }
      // A raw text and an empty part end with the CR LF of the next boundary line: one more
      // would arrive as an extra line of the file.
      ends_in_line_end = attachment.Raw() || attachment.Empty();
    }
    const std::string closing = (ends_in_line_end ? "--" : "\r\n--") + boundaries_.mixed + "--\r\n";
    return sink.Write(closing) ? BodyResult::kWritten : BodyResult::kSinkFailed;
  }

  void Close() {
    for (AttachmentPart& attachment : attachments_) attachment.Close();
  }

 private:
  bool HasHtml() const { return !fields_.HTMLBody.empty(); }

  std::string_view Outermost() const {
    return attachments_.empty() ? boundaries_.alternative : boundaries_.mixed;
  }

  bool OpenAttachments() {
    char* chunk = reinterpret_cast<char*>(buffers_.FileChunk());
    attachments_.resize(fields_.Attachments.size());
    for (size_t i = 0; i < attachments_.size(); ++i) {
      const platform::Attachment& queued = fields_.Attachments[i];
      if (!attachments_[i].Open(queued, chunk)) return false;
    }
    return true;
  }

  // Draws boundaries until no part sent as it is holds one as a line, each text file read
  // through with the boundaries of the draw.
  bool ChooseBoundaries(BoundarySource& source) {
    char* chunk = reinterpret_cast<char*>(buffers_.FileChunk());
    for (int draw = 1;; ++draw) {
      boundaries_ = Draw(source, !attachments_.empty());
      bool clear = true;
      for (AttachmentPart& attachment : attachments_) {
        if (!attachment.Examine(boundaries_.all, chunk)) return false;
        clear = clear && !attachment.HoldsBoundaryLine();
      }
      const bool text_clear = !text_.HoldsBoundaryLine(boundaries_.all);
      const bool html_clear = !HasHtml() || !html_.HoldsBoundaryLine(boundaries_.all);
      if (clear && text_clear && html_clear) return true;
      if (draw == kBoundaryDraws) {
        // No boundary kept clear: what holds one goes encoded, where no boundary line can be.
        for (AttachmentPart& attachment : attachments_) {
          if (attachment.HoldsBoundaryLine()) attachment.ForceBase64();
        }
        if (!text_clear) text_.ForceQuotedPrintable();
        if (!html_clear) html_.ForceQuotedPrintable();
        return true;
      }
    }
  }

  // The message text: the text part alone, or with HTML a multipart/alternative of the text
  // part and the HTML part, nested inside the mixed part when there are attachments.
  // `enclosing` is the boundary the text opens with.
  bool WriteText(ByteSink& sink, const std::string& enclosing) const {
    if (!sink.Write("--" + enclosing + "\r\n")) return false;
    if (!HasHtml()) {
      if (!sink.Write(text_.Head("plain") + "\r\n")) return false;
      return text_.WriteContent(sink);
    }
    const std::string& inner = boundaries_.alternative;
    if (enclosing != inner) {
      if (!sink.Write("Content-Type: multipart/alternative; boundary=\"" + inner +
                      "\"\r\n\r\n--" + inner + "\r\n")) {
        return false;
      }
    }
    if (!sink.Write(text_.Head("plain") + "\r\n") || !text_.WriteContent(sink)) return false;
    if (!sink.Write("--" + inner + "\r\n" + html_.Head("html") + "\r\n") ||
        !html_.WriteContent(sink)) {
      return false;
    }
    if (enclosing == inner) return true;
    return sink.Write("\r\n--" + inner + "--\r\n");
  }

  const MessageFields& fields_;
  ComposeBuffers& buffers_;
  TextPart text_;
  TextPart html_;
  std::vector<AttachmentPart> attachments_;
  Boundaries boundaries_;
  std::string header_;  // the header block, built once the boundaries are known
};

PreparedMessage::PreparedMessage(const MessageFields& fields, const MessageStamp& stamp,
                                 ComposeBuffers& buffers)
    : fields_(fields), stamp_(stamp), buffers_(buffers) {}

PreparedMessage::~PreparedMessage() = default;

BodyResult PreparedMessage::Prepare(BoundarySource& boundaries) {
  if (parts_ != nullptr) return BodyResult::kWritten;
  try {
    auto parts = std::make_unique<Parts>(fields_, buffers_);
    const BodyResult result = parts->Prepare(stamp_, boundaries);
    if (result == BodyResult::kWritten) parts_ = std::move(parts);
    return result;
  } catch (const std::bad_alloc&) {
    // Without memory for the work buffers or a part's head no byte can be composed.
    return BodyResult::kSinkFailed;
  }
}

BodyResult PreparedMessage::Prepare() {
  RandomBoundaries boundaries;
  return Prepare(boundaries);
}

std::optional<uint64_t> PreparedMessage::Size() const {
  if (parts_ == nullptr) return std::nullopt;
  SizeCounter counter;
  try {
    if (parts_->Emit(counter, &counter) != BodyResult::kWritten) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return counter.count;
}

BodyResult PreparedMessage::Write(ByteSink& sink) {
  if (parts_ == nullptr) return BodyResult::kSinkFailed;
  try {
    return parts_->Emit(sink, nullptr);
  } catch (const std::bad_alloc&) {
    return BodyResult::kSinkFailed;
  }
}

void PreparedMessage::Close() {
  if (parts_ != nullptr) parts_->Close();
  parts_.reset();
}

BodyResult WriteMessage(const MessageFields& fields, const MessageStamp& stamp, ByteSink& sink,
                        ComposeBuffers& buffers, BoundarySource& boundaries) {
  PreparedMessage message(fields, stamp, buffers);
  const BodyResult prepared = message.Prepare(boundaries);
  if (prepared != BodyResult::kWritten) return prepared;
  return message.Write(sink);
}

BodyResult WriteMessage(const MessageFields& fields, const MessageStamp& stamp, ByteSink& sink,
                        ComposeBuffers& buffers) {
  RandomBoundaries boundaries;
  return WriteMessage(fields, stamp, sink, buffers, boundaries);
}

}  // namespace letterdove::compose
