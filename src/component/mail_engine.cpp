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

// A session still kept is ended with QUIT, as a client that is done says.
CMailEngine::~CMailEngine() {
  (void)mail::EndKeptSession(Kept, MailSocket, *Clock);
  if (MailSocket) MailSocket->Close();
}

}  // namespace letterdove
