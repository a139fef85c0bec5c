#include "mail/prepare_send.h"

#include <algorithm>
#include <string_view>

#include "compose/address_list.h"
#include "mail/failure_text.h"
#include "platform/files.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// Only a file that cannot be found gives kAttachmentMissing. Any other failure (access
// refused, too many open files) may be passing, and the data phase deals with a file it then
// cannot read.
// Answers the path of the first missing file; null when none is.
const std::string* MissingAttachment(std::span<const platform::Attachment> attachments) {
  for (const platform::Attachment& attachment : attachments) {
    if (platform::TestOpenForReading(attachment.path) == platform::OpenTest::kMissing) {
      return &attachment.path;
    }
  }
  return nullptr;
}

// Every entry of the lists, and the sender, must be fit for an SMTP path and a header line: a
// NUL, a line break, a blank or a bracket in one would reach the server's command line or the
// header block.
// Answers what is wrong ("CC holds a malformed address: ..."); empty when nothing is.
struct AddressField {
  std::string_view name;
  std::string_view list;
};
std::string MalformedAddress(std::string_view FromAddress,
                             std::initializer_list<AddressField> lists, bool international) {
  const auto malformed = [international](std::string_view address) {
    return !(international ? compose::IsWellFormedInternationalAddress(address)
                           : compose::IsWellFormedAddress(address));
  };
  const auto text = [](std::string_view field, std::string_view address) {
    return std::string(field) + " holds a malformed address: \"" + OneLine(address, 254) + "\"";
  };
  if (malformed(FromAddress)) return text("FromAddress", FromAddress);
  for (const AddressField& field : lists) {
    for (const std::string_view entry : compose::AddressEntries(field.list)) {
      if (malformed(entry)) return text(field.name, entry);
    }
  }
  return {};
}

}  // namespace

PreparedSend PrepareSend(SendArguments& arguments, std::string& CC, std::string& bCC,
                         std::string_view ReplyAddress, bool international,
                         std::span<const platform::Attachment> attachments,
                         bool host_required) {
  for (std::string* field :
       {&arguments.RemoteHost, &arguments.RecipientAddress, &arguments.RecipientName,
        &arguments.FromAddress, &arguments.FromName, &arguments.Subject,
        &arguments.Signature, &arguments.CopyRight}) {
    platform::Trim(*field);
  }
  arguments.MailData = platform::Trimmed(arguments.MailData);

  PreparedSend prepared;
  const bool no_recipient = compose::AddressEntries(arguments.RecipientAddress).empty() &&
                            compose::AddressEntries(CC).empty() &&
                            compose::AddressEntries(bCC).empty();
  if ((host_required && arguments.RemoteHost.empty()) || no_recipient ||
      arguments.FromAddress.empty()) {
    prepared.result = SendMailResult::kMissingArgument;
    prepared.problem = arguments.RemoteHost.empty()    ? "RemoteHost is empty"
                       : arguments.FromAddress.empty() ? "FromAddress is empty"
                                                       : "no recipient: RecipientAddress, CC "
                                                         "and bCC hold no address";
    return prepared;
  }
  prepared.problem = MalformedAddress(arguments.FromAddress,
                                      {{"RecipientAddress", arguments.RecipientAddress},
                                       {"CC", CC},
                                       {"bCC", bCC},
                                       {"ReplyAddress", ReplyAddress}},
                                      international);
  if (!prepared.problem.empty()) {
    prepared.result = SendMailResult::kMalformedAddress;
    return prepared;
  }
  if (const std::string* missing = MissingAttachment(attachments)) {
    prepared.result = SendMailResult::kAttachmentMissing;
    prepared.problem = "the attachment " + OneLine(*missing) + " is missing";
    return prepared;
  }

  // Only this mail's recipients: the envelope starts empty for every mail.
  std::vector<std::string>& recipients = prepared.envelope.RecipientList;
  AddRecipients(recipients, arguments.RecipientName, arguments.RecipientAddress);
  if (!CC.empty()) AddRecipients(recipients, arguments.RecipientName, CC);
  if (!bCC.empty()) AddRecipients(recipients, arguments.RecipientName, bCC);
  return prepared;
}

// Empty entries are skipped: an empty path would go out as "RCPT TO:<>", the null path that
// only a sender may give (RFC 5321 section 4.5.5).
void AddRecipients(std::vector<std::string>& RecipientList, std::string& RecipientName,
                   std::string& field) {
  std::replace(field.begin(), field.end(), ';', ',');
  const std::vector<std::string_view> entries = compose::AddressEntries(field);
  // Several addresses cannot share one display name in the To header.
  if (entries.size() > 1) RecipientName.clear();
  for (const std::string_view entry : entries) RecipientList.emplace_back(entry);
}

}  // namespace letterdove::mail
