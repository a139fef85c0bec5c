// The checks SendMail makes before it connects: the arguments are stored and trimmed, the
// required ones tested, every queued attachment file tested, and the envelope recipients built.
#pragma once

#include <cstdint>
#include <string>

#include "component/mail_engine.h"

namespace letterdove::mail {

// 0 the session may run; 1 RemoteHost or FromAddress empty, or To, CC and bCC all empty;
// 2 a queued attachment file is missing or its path unusable.
int32_t PrepareSend(CMailEngine& engine, const std::string& RemoteHost,
                    const std::string& RecipientAddress, const std::string& RecipientName,
                    const std::string& FromAddress, const std::string& FromName,
                    const std::string& Subject, const std::string& MailData,
                    const std::string& Signature, const std::string& CopyRight);

// Appends the comma-separated addresses of `field` to RecipientList; semicolons in `field`
// become commas (the field keeps the change) and RecipientName is emptied when it holds one.
void AddRecipients(CMailEngine& engine, std::string& field);

}  // namespace letterdove::mail
