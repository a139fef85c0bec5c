// The SMTP session SendMail runs once its checks passed: connection attempts over the host
// list, the dialogue, the data phase, the clean-up of sent attachments and QUIT.
#pragma once

#include <cstdint>

#include "component/mail_engine.h"

namespace letterdove::mail {

// The result code of SendMail for a mail that passed PrepareSend: 0, 3..8, 12 or 13.
int32_t RunSmtpSession(CMailEngine& engine);

}  // namespace letterdove::mail
