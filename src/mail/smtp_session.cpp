#include "mail/smtp_session.h"

#include "platform/not_implemented.h"

namespace letterdove::mail {

int32_t RunSmtpSession(CMailEngine&) { throw NotImplementedYet("SendMail"); }

}  // namespace letterdove::mail
