// A message composed the way the data phase composes it, and the attachment files behind it.
#pragma once

#include <string>
#include <vector>

#include "compose/header_block.h"
#include "compose/message_fields.h"
#include "compose/mime_body.h"
#include "support/temp_folder.h"

namespace letterdove::testing {

// Queued attachments, with files written into a temporary folder.
class AttachmentFiles {
 public:
  // Writes `bytes` as `name` in the folder and queues it; the extension is the text after the
  // last dot of the name, or the whole name.
  void Add(const std::string& name, const std::string& bytes);
  // Queues a path as it is, for files that are missing or cannot be read.
  void AddPath(const std::string& name, const std::string& path);
  void FillIn(compose::MessageFields& fields) const;
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::vector<platform::Attachment> attachments_;
};

// The defaults of a fresh component and a typical SendMail with a short text.
compose::MessageFields TypicalFields();

// The Date and Message-ID of every golden message.
compose::MessageStamp FixedStamp();

// The header block (with the fixed stamp) and the body, unstuffed; `result` gets the body's.
std::string ComposeMessage(const compose::MessageFields& fields,
                           compose::BodyResult* result = nullptr);

}  // namespace letterdove::testing
