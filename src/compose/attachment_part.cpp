#include "compose/attachment_part.h"

#include "compose/base64.h"
#include "compose/header_field.h"
#include "compose/media_types.h"
#include "compose/part_parameters.h"
#include "compose/seven_bit_text.h"
#include "compose/text_charset.h"

namespace letterdove::compose {

bool AttachmentPart::Open(const platform::Attachment& queued, char* chunk) {
  name_ = queued.name;
  // The type its bytes were found to be, else the type of its extension.
  media_type_ = queued.media_type.empty()
                    ? std::string(MediaTypeFor(queued.extension,
                                               queued.name.find('.') != std::string::npos))
                    : std::string(AttachmentType(queued.media_type));
  text_ = IsTextType(media_type_);
  file_ = platform::File::OpenForReading(queued.path);
  if (!file_.IsOpen()) return false;
  // One byte read finds what opens but cannot be read (a folder, a failing device).
  return file_.ReadFull(chunk, 1) >= 0 && file_.Rewind();
}

bool AttachmentPart::Examine(std::span<const std::string> boundaries, char* chunk) {
  if (!file_.Rewind()) return false;
  if (!text_) {
    size_ = file_.Size();
    if (size_ < 0) size_ = 0;
    // A file whose size says nothing (a device) is read to its end instead.
    if (size_ == 0) {
      const long long got = file_.ReadFull(chunk, 1);
      if (got < 0 || !file_.Rewind()) return false;
      size_ = got;
    }
    return true;
  }
  SevenBitTextCheck check(boundaries);
  Utf8Check utf8;
  bool checking = true;
  size_ = 0;
  for (;;) {
    const long long got = file_.ReadFull(chunk, kFileChunkBytes);
    if (got < 0) return false;
    const std::string_view piece(chunk, static_cast<size_t>(got));
    size_ += got;
    if (checking) checking = check.Feed(piece);
    utf8.Feed(piece);
    if (piece.size() < kFileChunkBytes) break;
  }
  raw_ = check.Clean() && !check.HoldsBoundaryLine();
  holds_boundary_line_ = check.Clean() && check.HoldsBoundaryLine();
  utf8_ = utf8.Valid();
  return file_.Rewind();
}

std::string AttachmentPart::Head(std::string_view charset_property) const {
  std::string head;
  {
    HeaderField type(head, "Content-Type");
    std::string media(" ");
    media.append(media_type_);
    if (text_) media.append(raw_ ? "; charset=us-ascii" : utf8_ ? "; charset=utf-8" : "; charset=unknown-8bit");
    type.Add(media + ";");
    AddNameParameter(type, name_, charset_property);
    type.End();
  }
  head.append(raw_ ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: base64\r\n");
  {
    HeaderField disposition(head, "Content-Disposition");
    disposition.Add(" attachment;");
    AddFilenameParameter(disposition, name_, charset_property);
    disposition.End();
  }
  head.append("\r\n");
  return head;
}

namespace {

// Hands the file on as it is. It was found clean before the body began; a file that changed
// since then fails the message rather than putting a bare line end on the wire.
PartResult WriteRawText(platform::File& file, long long size, char* chunk, ByteSink& sink) {
  SevenBitTextCheck check;
  long long total = 0;
  for (;;) {
    const long long got = file.ReadFull(chunk, kFileChunkBytes);
    if (got < 0) return PartResult::kUnreadable;
    const std::string_view piece(chunk, static_cast<size_t>(got));
    total += got;
    if (!check.Feed(piece)) return PartResult::kUnreadable;
    if (!sink.Write(piece)) return PartResult::kSinkFailed;
    if (piece.size() < kFileChunkBytes) break;
  }
  if (!check.Clean() || total < size) return PartResult::kUnreadable;
  return sink.Write("\r\n") ? PartResult::kWritten : PartResult::kSinkFailed;
}

}  // namespace

PartResult AttachmentPart::WriteContent(ByteSink& sink, ComposeBuffers& buffers) {
  if (!file_.Rewind()) return PartResult::kUnreadable;
  // An empty file gives an empty part. Its line end before the next boundary line belongs to
  // that line (RFC 2046 section 5.1.1), so the part's empty line stays a line of its own:
  // readers (Dovecot's FETCH BINARY among them) otherwise see a part without a body.
  if (size_ == 0) return sink.Write("\r\n") ? PartResult::kWritten : PartResult::kSinkFailed;
  if (raw_) {
    return WriteRawText(file_, size_, reinterpret_cast<char*>(buffers.FileChunk()), sink);
  }
  switch (WriteFileBase64(file_, sink, buffers, size_)) {
    case FileEncodeResult::kDone:
      return PartResult::kWritten;
    case FileEncodeResult::kReadFailed:
      return PartResult::kUnreadable;
    case FileEncodeResult::kSinkFailed:
      break;
  }
  return PartResult::kSinkFailed;
}

uint64_t AttachmentPart::ContentSize() const {
  const auto size = static_cast<uint64_t>(size_);
  if (size == 0) return 2;
  if (raw_) return size + 2;
  return Base64LinesLength(static_cast<size_t>(size));
}

}  // namespace letterdove::compose
