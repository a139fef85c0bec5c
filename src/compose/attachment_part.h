// One attachment part: the file opened and examined before the message goes out, its part
// headers (media type, file-name parameters, transfer encoding) and its content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "compose/compose_buffers.h"
#include "compose/message_fields.h"
#include "platform/attachment.h"
#include "platform/files.h"

namespace letterdove::compose {

enum class PartResult { kWritten, kUnreadable, kSinkFailed };

class AttachmentPart {
 public:
  // Opens the queued file; false when it cannot be opened or read.
  bool Open(const platform::Attachment& queued, char* chunk);
  // Reads a text file once through and decides how it goes: raw under 7bit when it is 7-bit
  // clean and holds no line beginning with "--" and one of `boundaries`, base64 otherwise.
  // Other files only note their size. False when the file cannot be read.
  bool Examine(std::span<const std::string> boundaries, char* chunk);
  // Whether Examine found a boundary line in a text file that is otherwise clean.
  bool HoldsBoundaryLine() const { return holds_boundary_line_; }
  // Sends a text file that holds a boundary line in base64 (when no boundary keeps clear of it).
  void ForceBase64() { raw_ = false; holds_boundary_line_ = false; }

  bool Empty() const { return size_ == 0; }
  bool Raw() const { return raw_; }
  // The part's header lines, each with CR LF, and the empty line after them.
  std::string Head(std::string_view charset_property) const;
  // The content: CR LF alone for an empty file, the file's bytes and CR LF when raw, else base64
  // lines. kUnreadable when a read fails, or the file now holds fewer bytes than Examine
  // found (it was cut or replaced meanwhile) or, raw, is no longer clean.
  PartResult WriteContent(ByteSink& sink, ComposeBuffers& buffers);
  // The number of bytes WriteContent writes, from the size Examine found: CR LF for an empty
  // file, the bytes and CR LF when raw, else the length of their base64 lines.
  uint64_t ContentSize() const;
  void Close() { file_.Close(); }

 private:
  platform::File file_;
  std::string name_;
  std::string media_type_;  // the type the part is sent as
  bool text_ = false;       // a text/* file
  bool raw_ = false;
  bool utf8_ = false;
  bool holds_boundary_line_ = false;
  long long size_ = 0;  // the bytes Examine found
};

}  // namespace letterdove::compose
