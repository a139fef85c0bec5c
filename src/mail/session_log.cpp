#include "mail/session_log.h"

#include "platform/not_implemented.h"

namespace letterdove::mail {

std::string FormatLogEntry(int, const platform::CalendarTime&, int32_t) {
  throw NotImplementedYet("SendMail");
}
std::string FormatServerResponseEntry(std::string_view) { throw NotImplementedYet("SendMail"); }
void WriteLogEntry(const CMailEngine&, std::string_view) { throw NotImplementedYet("SendMail"); }
void EmptySessionLog(const CMailEngine&) { throw NotImplementedYet("SendMail"); }

}  // namespace letterdove::mail
