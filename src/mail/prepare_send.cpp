#include "mail/prepare_send.h"

#include <algorithm>
#include <string_view>

#include "compose/address_list.h"
#include "platform/files.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// Only a file that cannot be found gives kAttachmentMissing. Any other failure (access
// refused, too many open files) may be passing, and the data phase deals with a file it then
// cannot read.
bool AnAttachmentIsMissing(std::span<const platform::Attachment> attachments) {
  for (const platform::Attachment& attachment : attachments) {
    if (platform::TestOpenForReading(attachment.path) == platform::OpenTest::kMissing) {
      return true;
    }
  }
  return false;
}

// Every entry of the lists, and the sender, must be fit for an SMTP path and a header line: a
// NUL, a line break, a blank or a bracket in one would reach the server's command line or the
// header block.
bool AnAddressIsMalformed(std::string_view FromAddress,
                          std::initializer_list<std::string_view> lists, bool international) {
  const auto malformed = [international](std::string_view address) {
    return !(international ? compose::IsWellFormedInternationalAddress(address)
                           : compose::IsWellFormedAddress(address));
  };
  if (malformed(FromAddress)) return true;
  for (const std::string_view list : lists) {
    for (const std::string_view entry : compose::AddressEntries(list)) {
      if (malformed(entry)) return true;
    }
  }
  return false;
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
    return prepared;
  }
  if (AnAddressIsMalformed(arguments.FromAddress,
                           {arguments.RecipientAddress, CC, bCC, ReplyAddress}, international)) {
    prepared.result = SendMailResult::kMalformedAddress;
    return prepared;
  }
  if (AnAttachmentIsMissing(attachments)) {
    prepared.result = SendMailResult::kAttachmentMissing;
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
