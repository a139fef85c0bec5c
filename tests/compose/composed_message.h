// A message composed the way the data phase composes it, and the attachment files behind it.
#pragma once

#include <string>
#include <vector>

#include "compose/boundary.h"
#include "compose/header_block.h"
#include "compose/message_composer.h"
#include "compose/message_fields.h"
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

// Boundaries "=_TestBoundary" followed by a number, 1 first, padded to the length of a drawn one.
class NumberedBoundaries final : public compose::BoundarySource {
 public:
  std::string Next() override;

 private:
  int next_ = 1;
};
// The boundary NumberedBoundaries gives as its `number`th.
std::string NumberedBoundary(int number);

// The message (with the fixed stamp and numbered boundaries), unstuffed; `result` gets the
// composer's.
std::string ComposeMessage(const compose::MessageFields& fields,
                           compose::BodyResult* result = nullptr);

}  // namespace letterdove::testing
