// The file transport: the message, as SMTP would send it before dot-stuffing, written to a new
// file. "file:DIR" puts it into the outbox folder DIR as <Message-ID without brackets>.eml for
// whatever queue picks it up; SaveMessage writes it to a path of the page's choice. Either way
// the file is created exclusively (mode 0600, no link followed), written whole under a
// temporary name beside it and only then given its name: a pickup job never sees half a file,
// and nothing already there is replaced.
#pragma once

#include <string>

#include "letterdove/results.h"
#include "mail/hand_off.h"

namespace letterdove::mail {

// kSent with ServerResponse the path written; kDataFailed when an attachment could not be read;
// kMailProgramFailed when the file could not be written (ServerResponse says why; nothing is
// left behind); kAttachmentNotDeleted as SendMail's.
[[nodiscard]] SendMailResult WriteToOutbox(const std::string& folder,
                                           const HandOffSettings& settings, HandOffState& state);

// The same to the file `path`, which must not exist yet; attachments are never deleted.
[[nodiscard]] SendMailResult SaveMessageFile(const std::string& path,
                                             const HandOffSettings& settings,
                                             HandOffState& state);

}  // namespace letterdove::mail
