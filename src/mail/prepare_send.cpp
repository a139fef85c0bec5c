#include "mail/prepare_send.h"

#include <algorithm>
#include <string_view>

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

}  // namespace

PreparedSend PrepareSend(SendArguments& arguments, std::string& CC, std::string& bCC,
                         std::span<const platform::Attachment> attachments) {
  for (std::string* field :
       {&arguments.RemoteHost, &arguments.RecipientAddress, &arguments.RecipientName,
        &arguments.FromAddress, &arguments.FromName, &arguments.Subject, &arguments.MailData,
        &arguments.Signature, &arguments.CopyRight}) {
    platform::Trim(*field);
  }

  PreparedSend prepared;
  const bool no_recipient = arguments.RecipientAddress.empty() && bCC.empty() && CC.empty();
  if (arguments.RemoteHost.empty() || no_recipient || arguments.FromAddress.empty()) {
    prepared.result = SendMailResult::kMissingArgument;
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

// What is left after the last comma goes in even when empty, so a field always gives one entry
// per comma-separated piece and the recipients keep their written order.
void AddRecipients(std::vector<std::string>& RecipientList, std::string& RecipientName,
                   std::string& field) {
  std::replace(field.begin(), field.end(), ';', ',');
  std::string_view rest = field;
  size_t comma = 0;
  while (!rest.empty() && (comma = rest.find(',')) != std::string_view::npos) {
    RecipientList.emplace_back(platform::Trimmed(rest.substr(0, comma)));
    // Several addresses cannot share one display name in the To header.
    RecipientName.clear();
    rest.remove_prefix(comma + 1);
  }
  RecipientList.emplace_back(platform::Trimmed(rest));
}

}  // namespace letterdove::mail
