#include "component/mail_engine.h"

#include "platform/folders.h"

namespace letterdove {

CMailEngine::CMailEngine()
    : Sensitivity("Normal"),
      PriorityText("Normal"),
      CharSet("us-ascii"),
      // The session log lies in the component's folder, fixed for the life of the engine.
      LogFilePath(platform::ComponentFilePath("ZentrovaleMail.Log")),
      Sockets(platform::PosixSocketLayer()),
      Clock(std::make_shared<platform::SystemClock>()) {}

CMailEngine::~CMailEngine() {
  if (MailSocket) MailSocket->Close();
}

}  // namespace letterdove
