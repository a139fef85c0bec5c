#include "mail/message_data.h"

#include "platform/not_implemented.h"

namespace letterdove::mail {

int32_t SendMessageData(CMailEngine&) { throw NotImplementedYet("SendMail"); }

}  // namespace letterdove::mail
