#include "mail/prepare_send.h"

#include "platform/not_implemented.h"

namespace letterdove::mail {

int32_t PrepareSend(CMailEngine&, const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&,
                    const std::string&, const std::string&, const std::string&) {
  throw NotImplementedYet("SendMail");
}

void AddRecipients(CMailEngine&, std::string&) { throw NotImplementedYet("SendMail"); }

}  // namespace letterdove::mail
