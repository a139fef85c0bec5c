#include "mail/prepare_send.h"

#include <algorithm>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// Only a file that cannot be found gives result 2. Any other failure (access refused, too many
// open files) may be passing, and the data phase deals with a file it then cannot read.
bool AnAttachmentIsMissing(const CFormUpload& upload) {
  for (const std::string& path : upload.AttachmentList) {
    if (platform::TestOpenForReading(path) == platform::OpenTest::kMissing) return true;
  }
  return false;
}

}  // namespace

int32_t PrepareSend(CMailEngine& engine, const std::string& RemoteHost,
                    const std::string& RecipientAddress, const std::string& RecipientName,
                    const std::string& FromAddress, const std::string& FromName,
                    const std::string& Subject, const std::string& MailData,
                    const std::string& Signature, const std::string& CopyRight) {
  engine.RemoteHost = RemoteHost;
  engine.RecipientAddress = RecipientAddress;
  engine.RecipientName = RecipientName;
  engine.FromAddress = FromAddress;
  engine.FromName = FromName;
  engine.Subject = Subject;
  engine.MailData = MailData;
  engine.Signature = Signature;
  engine.CopyRight = CopyRight;
  // The CC and bCC properties are left as the script put them.
  for (std::string* field :
       {&engine.RemoteHost, &engine.RecipientAddress, &engine.RecipientName, &engine.FromAddress,
        &engine.FromName, &engine.Subject, &engine.MailData, &engine.Signature,
        &engine.CopyRight}) {
    platform::Trim(*field);
  }

  const bool no_recipient =
      engine.RecipientAddress.empty() && engine.bCC.empty() && engine.CC.empty();
  if (engine.RemoteHost.empty() || no_recipient || engine.FromAddress.empty()) return 1;
  if (AnAttachmentIsMissing(engine.Upload)) return 2;

  // Only this mail's recipients: a list kept from an earlier SendMail on the same instance
  // would send this mail to that mail's recipients too.
  engine.RecipientList.clear();
  AddRecipients(engine, engine.RecipientAddress);
  if (!engine.CC.empty()) AddRecipients(engine, engine.CC);
  if (!engine.bCC.empty()) AddRecipients(engine, engine.bCC);
  return 0;
}

// What is left after the last comma goes in even when empty, so a field always gives one entry
// per comma-separated piece and the recipients keep their written order.
void AddRecipients(CMailEngine& engine, std::string& field) {
  std::replace(field.begin(), field.end(), ';', ',');
  std::string_view rest = field;
  size_t comma = 0;
  while (!rest.empty() && (comma = rest.find(',')) != std::string_view::npos) {
    engine.RecipientList.emplace_back(platform::Trimmed(rest.substr(0, comma)));
    // Several addresses cannot share one display name in the To header.
    engine.RecipientName.clear();
    rest.remove_prefix(comma + 1);
  }
  engine.RecipientList.emplace_back(platform::Trimmed(rest));
}

}  // namespace letterdove::mail
