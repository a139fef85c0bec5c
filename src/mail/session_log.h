// The mail session log: the numbered entry texts of a session, and the writer that stores
// them at the level GenerateLog asks for (1 the first line of each entry, 2 everything) in
// LogFilePath, every LF stored as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/mail_engine.h"
#include "platform/clock.h"

namespace letterdove::mail {

// Entry `number` (1..11, 13..30, and the extended dialogue's from kFirstExtendedEntry) of the
// session log, formatted with the UTC reading `utc` and, for entries 7 and 8, the port; the
// extended entries that name something take it as `detail` (a NUL in it ends it).
std::string FormatLogEntry(int number, const platform::CalendarTime& utc, int32_t port = 0,
                           std::string_view detail = {});

// The extended dialogue's entries.
enum ExtendedEntry : int {
  kFirstExtendedEntry = 31,
  kSendingEhlo = 31,
  kSendingStartTls,
  kTlsEstablished,      // detail: protocol, cipher, peer
  kTlsFailed,           // detail: why
  kStartTlsUnavailable,
  kSendingAuth,         // detail: "AUTH PLAIN <hidden>"
  kAuthFailed,          // detail: why
  kTooLarge,            // detail: the sizes
  kSecureSetupClosed,
  kRecipientRefused,    // detail: the address (full log only)
  kEveryRecipientRefused,
  kAddressRefused,      // detail: why
  kDataNotTaken,
};
// Entry 12: the server's reply.
std::string FormatServerResponseEntry(std::string_view response);

// Stores one entry as GenerateLog asks; failures are passed over.
void WriteLogEntry(const CMailEngine& engine, std::string_view text);
// Empties the log at the start of a session (when GenerateLog is not 0).
void EmptySessionLog(const CMailEngine& engine);

}  // namespace letterdove::mail
