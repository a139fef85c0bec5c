#include "compose/mime_body.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "compose/base64.h"
#include "compose/header_block.h"
#include "compose/seven_bit_text.h"
#include "platform/files.h"
#include "platform/text.h"

namespace letterdove::compose {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view piece;
};

// Matched case-sensitively, first row first; "vidio/avi" is the text receivers of this
// system's mail have always been given.
constexpr MediaType kMediaTypes[] = {
    {"doc", "Content-Type: application/octet-stream; "},
    {"gif", "Content-Type: image/gif; "},
    {"txt", "Content-Type: text/plain; charset=us-ascii "},
    {"jpeg", "Content-Type: image/jpeg; "},
    {"xls", "Content-Type: application/octet-stream; "},
    {"avi", "Content-Type: vidio/avi; "},
    {"bmp", "Content-Type: image/bmp; "},
    {"exe", "Content-Type: application/x-msdownload; "},
};
constexpr std::string_view kOtherMediaType = "Content-Type: application/octet-stream; ";

std::string_view MediaTypePiece(std::string_view extension) {
  for (const MediaType& row : kMediaTypes) {
    if (row.extension == extension) return row.piece;
  }
  return kOtherMediaType;
}

// Text files are read through the chunk the base64 encoder reads into.
char* TextChunk(ComposeBuffers& buffers) { return reinterpret_cast<char*>(buffers.FileChunk()); }

struct OpenedAttachment {
  platform::File file;
  bool raw_text = false;  // a 7-bit clean "txt" file, sent as it is
};

// Reads the whole file through `check` and puts it back at its start.
bool IsSevenBitClean(platform::File& file, char* chunk, bool& clean) {
  SevenBitTextCheck check;
  for (;;) {
    const long long got = file.ReadFull(chunk, kFileChunkBytes);
    if (got < 0) return false;
    const size_t count = static_cast<size_t>(got);
    if (!check.Feed(std::string_view(chunk, count))) break;
    if (count < kFileChunkBytes) break;
  }
  clean = check.Clean();
  return file.Rewind();
}

// Every attachment is opened, and every text file checked, before the first body byte goes
// out: a file that cannot be read then fails the message while nothing of the body is sent.
bool OpenAttachments(const MessageFields& fields, char* chunk,
                     std::vector<OpenedAttachment>& opened) {
  opened.reserve(fields.Attachments.size());
  for (const platform::Attachment& queued : fields.Attachments) {
    OpenedAttachment attachment;
    attachment.file = platform::File::OpenForReading(queued.path);
    if (!attachment.file.IsOpen()) return false;
    if (queued.extension == "txt") {
      if (!IsSevenBitClean(attachment.file, chunk, attachment.raw_text)) return false;
    } else if (attachment.file.ReadFull(chunk, 1) < 0 || !attachment.file.Rewind()) {
      // One byte read finds what opens but cannot be read (a folder, a failing device).
      return false;
    }
    opened.push_back(std::move(attachment));
  }
  return true;
}

// Writes `text` with every bare CR and bare LF turned into CR LF. A bare line end in the data
// lets a crafted text end the data early at servers that accept one (SMTP smuggling), and
// RFC 5322 section 2.3 allows CR and LF only together.
bool WriteWithCrLf(std::string_view text, ByteSink& sink) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (!sink.Write(text.substr(start, i - start)) || !sink.Write("\r\n")) return false;
    start = i + 1;
  }
  return sink.Write(text.substr(start));
}

// Sends the text file as it is. It was found clean before the body began; a file that
// changed since then fails the message rather than putting a bare line end on the wire.
BodyResult WriteRawText(platform::File& file, char* chunk, ByteSink& sink) {
  SevenBitTextCheck check;
  for (;;) {
    const long long got = file.ReadFull(chunk, kFileChunkBytes);
    if (got < 0) return BodyResult::kAttachmentUnreadable;
    const std::string_view piece(chunk, static_cast<size_t>(got));
    if (!check.Feed(piece)) return BodyResult::kAttachmentUnreadable;
    if (!sink.Write(piece)) return BodyResult::kSinkFailed;
    if (piece.size() < kFileChunkBytes) break;
  }
  if (!check.Clean()) return BodyResult::kAttachmentUnreadable;
  return sink.Write("\r\n") ? BodyResult::kWritten : BodyResult::kSinkFailed;
}

std::string OpeningBoundary() {
  std::string line("--");
  line.append(MimeBoundary).append("\r\n");
  return line;
}

std::string TextPart(const MessageFields& fields) {
  std::string head("This is a multi-part message in MIME format.\r\n");
  head.append(OpeningBoundary());
  if (!fields.MailData.empty()) {
    head.append("Content-Type: text/plain; charset=\"")
        .append(platform::WithoutLineBreaks(fields.CharSet))
        .append("\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
  }
  return head;
}

std::string AttachmentHead(std::string_view name, std::string_view extension, bool raw_text) {
  const std::string clean_name = platform::WithoutLineBreaks(name);
  std::string head = OpeningBoundary();
  head.append(MediaTypePiece(extension)).append("name=\"").append(clean_name).append("\"\r\n");
  head.append(raw_text ? "Content-Transfer-Encoding: 7bit\r\n"
                       : "Content-Transfer-Encoding: base64\r\n");
  head.append("Content-Disposition: attachment; filename=\"").append(clean_name);
  head.append("\"\r\n\r\n");
  return head;
}

BodyResult WriteTextAndNotice(const MessageFields& fields, ByteSink& sink) {
  if (!sink.Write(TextPart(fields))) return BodyResult::kSinkFailed;
  if (!fields.MailData.empty() && (!WriteWithCrLf(fields.MailData, sink) || !sink.Write("\r\n"))) {
    return BodyResult::kSinkFailed;
  }
  if (!sink.Write("\r\n\r\n")) return BodyResult::kSinkFailed;
  if (!fields.Signature.empty() && (!WriteWithCrLf(fields.Signature, sink) || !sink.Write("\r\n"))) {
    return BodyResult::kSinkFailed;
  }
  if (!fields.CopyRight.empty()) {
    const bool written =
        sink.Write("\r\n---------------------------------------------------------------\r\n") &&
        WriteWithCrLf(fields.CopyRight, sink) && sink.Write("\r\n");
    if (!written) return BodyResult::kSinkFailed;
  }
  return BodyResult::kWritten;
}

BodyResult WriteAttachment(std::string_view name, std::string_view extension,
                           OpenedAttachment& attachment, ComposeBuffers& buffers,
                           ByteSink& sink) {
  if (!sink.Write(AttachmentHead(name, extension, attachment.raw_text))) {
    return BodyResult::kSinkFailed;
  }
  if (attachment.raw_text) return WriteRawText(attachment.file, TextChunk(buffers), sink);
  switch (WriteFileBase64(attachment.file, sink, buffers)) {
    case FileEncodeResult::kDone:
      return BodyResult::kWritten;
    case FileEncodeResult::kReadFailed:
      return BodyResult::kAttachmentUnreadable;
    case FileEncodeResult::kSinkFailed:
      break;
  }
  return BodyResult::kSinkFailed;
}

BodyResult WriteBody(const MessageFields& fields, ByteSink& sink, ComposeBuffers& buffers) {
  std::vector<OpenedAttachment> attachments;
  if (!OpenAttachments(fields, TextChunk(buffers), attachments)) {
    return BodyResult::kAttachmentUnreadable;
  }

  BodyResult result = WriteTextAndNotice(fields, sink);
  for (size_t i = 0; i < attachments.size() && result == BodyResult::kWritten; ++i) {
    const platform::Attachment& queued = fields.Attachments[i];
    result = WriteAttachment(queued.name, queued.extension, attachments[i], buffers, sink);
    attachments[i].file.Close();
  }
  if (result != BodyResult::kWritten) return result;

  // The CR LF before a boundary line belongs to the boundary (RFC 2046 section 5.1.1). A raw
  // text part already ends with that CR LF after the file's bytes; one more would arrive as an
  // extra empty line at the end of the file.
  const bool ends_in_raw_text = !attachments.empty() && attachments.back().raw_text;
  std::string closing(ends_in_raw_text ? "--" : "\r\n--");
  closing.append(MimeBoundary).append("--\r\n");
  return sink.Write(closing) ? BodyResult::kWritten : BodyResult::kSinkFailed;
}

}  // namespace

BodyResult WriteMimeBody(const MessageFields& fields, ByteSink& sink, ComposeBuffers& buffers) {
  try {
    return WriteBody(fields, sink, buffers);
  } catch (const std::bad_alloc&) {
    // Only the small work buffers are allocated here; without them no byte can be composed.
    return BodyResult::kSinkFailed;
  }
}

BodyResult WriteMimeBody(const MessageFields& fields, ByteSink& sink) {
  ComposeBuffers buffers;
  return WriteMimeBody(fields, sink, buffers);
}

}  // namespace letterdove::compose
