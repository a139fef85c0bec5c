#include "mail/smtp_connection.h"

#include "platform/not_implemented.h"

namespace letterdove::mail {

int32_t ReadReply(CMailEngine&) { throw NotImplementedYet("SendMail"); }
bool SendText(CMailEngine&, std::string_view) { throw NotImplementedYet("SendMail"); }
bool SendHelo(CMailEngine&, const std::string&) { throw NotImplementedYet("SendMail"); }
int32_t SendMailFrom(CMailEngine&, const std::string&) { throw NotImplementedYet("SendMail"); }
int32_t SendRcptTo(CMailEngine&, const std::string&) { throw NotImplementedYet("SendMail"); }
std::string LocalHeloName(const platform::TcpConnection&) { throw NotImplementedYet("SendMail"); }

}  // namespace letterdove::mail
