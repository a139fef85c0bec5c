// The checks SendMail makes before it connects: the arguments are trimmed, the required ones
// tested, every queued attachment file tested, and the envelope built.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "letterdove/results.h"
#include "platform/attachment.h"

namespace letterdove::mail {

// SendMail's arguments, under their names.
struct SendArguments {
  std::string RemoteHost;  // the host list, comma-separated
  std::string RecipientAddress;
  std::string RecipientName;
  std::string FromAddress;
  std::string FromName;
  std::string Subject;
  // The caller's text, not a copy: it may be large, and the message is composed from it while
  // SendMail runs.
  std::string_view MailData;
  std::string Signature;
  std::string CopyRight;
};

// Who the mail goes to: the envelope recipients, To then CC then bCC.
struct Envelope {
  std::vector<std::string> RecipientList;
};

struct PreparedSend {
  SendMailResult result = SendMailResult::kSent;
  Envelope envelope;    // built only when result is kSent
  std::string problem;  // unless result is kSent: which argument or file, in one line
};

// Trims every argument in place, then answers kSent when the session may run;
// kMissingArgument when RemoteHost (only when `host_required`: a hand-off to a program or a
// file needs none) or FromAddress is empty, or To, CC and bCC hold no address;
// kMalformedAddress when FromAddress or an entry of To, CC, bCC or `ReplyAddress` is not
// well-formed (compose::IsWellFormedAddress; bytes above 127 pass when `international`: the
// extended dialogue sends such addresses when the server offers SMTPUTF8); kAttachmentMissing when a queued attachment file
// is missing or its path unusable. Building the envelope turns the semicolons of To, `CC` and
// `bCC` into commas (the fields keep the change), skips empty entries and empties
// RecipientName when a field holds several addresses. CC and bCC are not trimmed: they stay as
// the script put them.
[[nodiscard]] PreparedSend PrepareSend(SendArguments& arguments, std::string& CC, std::string& bCC,
                                       std::string_view ReplyAddress, bool international,
                                       std::span<const platform::Attachment> attachments,
                                       bool host_required = true);

// Appends the addresses of `field` (separated by commas or semicolons, empty ones skipped) to
// `RecipientList`; semicolons in `field` become commas (the field keeps the change) and
// `RecipientName` is emptied when it holds more than one.
void AddRecipients(std::vector<std::string>& RecipientList, std::string& RecipientName,
                   std::string& field);

}  // namespace letterdove::mail
