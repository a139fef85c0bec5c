// Creates the component and prints its properties as a new instance has them.
#include <iostream>

#include "letterdove/letterdove.h"

// Constructs one component and reads its properties through the getters, calling no setter and
// sending nothing, so the output shows the state the constructor leaves. Text properties are
// printed between quotes, which makes an empty one visible as "", while numeric ones stand bare.
// Any setter or SendMail call placed before the printing could change what is shown as a default.
int main() {
  letterdove::CLetterdove mail;
  std::cout << "CC                 = \"" << mail.get_CC() << "\"\n"
            << "bCC                = \"" << mail.get_bCC() << "\"\n"
            << "Priority           = " << mail.get_Priority() << "\n"
            << "Port               = " << mail.get_Port() << "\n"
            << "TimeOutSpan        = " << mail.get_TimeOutSpan() << "\n"
            << "ReplyAddress       = \"" << mail.get_ReplyAddress() << "\"\n"
            << "ExpiryDateTime     = \"" << mail.get_ExpiryDateTime() << "\"\n"
            << "RequestReadReceipt = " << mail.get_RequestReadReceipt() << "\n"
            << "Sensitivity        = \"" << mail.get_Sensitivity() << "\"\n"
            << "CharSet            = \"" << mail.get_CharSet() << "\"\n"
            << "GenerateLog        = " << mail.get_GenerateLog() << "\n"
            << "ServerResponse     = \"" << mail.get_ServerResponse() << "\"\n"
            << "ShowAttachments    = \"" << mail.get_ShowAttachments() << "\"\n"
            << "ForwardAttachment  = " << mail.get_ForwardAttachment() << "\n"
            << "ClearAttachments   = " << mail.get_ClearAttachments() << "\n";
  return 0;
}
