// The mail session log: its entries, each by name over the one table of texts, and the writer
// that stores them at the level GenerateLog asks for (1 the first line of each entry, 2
// everything) in LogFilePath, every LF stored as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace letterdove::mail {

// The entries a session writes. The numbers are the entries' places in the log's historic
// table (readers of existing logs know them by these); 12, the server's reply, is written by
// FormatServerResponseEntry.
enum class LogEntry : int {
  kLogStarted = 1,
  kSendingStarts = 2,
  kInstantiated = 3,
  kSocketCreation = 4,
  kEstablishing = 5,
  kEstablished = 6,
  kEstablishedOnPort = 7,       // "port": written after the first attempt at a host before a comma
  kEstablishedOnPortAgain = 8,  // "Port": written after the first attempt at the last host
  kConnectionFailed = 9,
  kClosedAfterConnectionFailed = 10,
  kVerifyingServer = 11,
  kGreetingFailed = 13,
  kSendingHelo = 14,
  kHeloFailed = 15,
  kClosedAfterHeloFailed = 16,
  kMailFromFailed = 17,
  kClosedAfterMailFromFailed = 18,
  kSendingMailFrom = 19,
  kRcptToFailed = 20,
  kClosedAfterRcptToFailed = 21,
  kSendingRcptTo = 22,
  kDataNotSent = 23,
  kClosedAfterDataNotSent = 24,
  kSendingData = 25,
  kDataRefused = 26,
  kClosedAfterDataRefused = 27,
  kClosedByServer = 28,
  kMailSent = 29,
  kLogEnds = 30,
  // The extended dialogue's entries (EHLO, TLS, AUTH, SIZE); those with a detail name it.
  kSendingEhlo = 31,
  kSendingStartTls = 32,
  kTlsEstablished = 33,       // detail: protocol, cipher, peer
  kTlsFailed = 34,            // detail: why
  kStartTlsUnavailable = 35,
  kSendingAuth = 36,          // detail: "AUTH PLAIN <hidden>", never a credential
  kAuthFailed = 37,           // detail: why
  kTooLarge = 38,             // detail: the sizes
  kClosedAfterSecureSetupFailed = 39,
  kRecipientRefused = 40,     // detail: the address (a full log only)
  kEveryRecipientRefused = 41,
  kAddressRefused = 42,       // detail: why
  kDataNotTaken = 43,
  kOAuthToken = 44,           // detail: where the token came from, or why there is none
  kDsnNotOffered = 45,        // delivery notifications were asked for; the server has no DSN
  // Fail-over and the end of an accepted message.
  kHostLeft = 46,              // detail: the host and why it was left
  kQuitNotSent = 47,
  kMayHaveBeenDelivered = 48,
  kCustomHeaderLeftOut = 49,   // detail: the header's name
  kPropertyRefused = 50,       // detail: the property's name
  // A session kept open for the next message (KeepConnection).
  kConnectionKept = 51,
  kUsingKeptConnection = 52,
  kSendingRset = 53,
  kKeptConnectionLost = 54,
  kLastError = 55,            // detail: why the session failed, as LastError says it
};

// The levels of GenerateLog.
enum class LogLevel : int16_t { kOff = 0, kSummary = 1, kFull = 2 };

// `entry` formatted with the UTC reading `utc` and, for the two entries that name it, the port;
// the extended entries that name something take it as `detail`.
std::string FormatLogEntry(LogEntry entry, const platform::CalendarTime& utc, int32_t port = 0,
                           std::string_view detail = {});
// The entry that holds the server's reply. Its control bytes other than the CR LF of line ends
// are written "\xNN", and every line after the first is indented by one blank: no reply can
// put a terminal's escape sequence into the log or a line there that looks like an entry.
std::string FormatServerResponseEntry(std::string_view response);

// Where a session's entries go and how much of each: GenerateLog and LogFilePath. A session's
// entries are collected and stored whole when it ends, replacing the log in one step, so that
// sessions running at the same time never cut or interleave each other's logs: the file holds
// the last whole session. Failures to write are passed over: the log never changes a
// session's outcome.
class SessionLog {
 public:
  SessionLog(std::string LogFilePath, int16_t GenerateLog)
      : path_(std::move(LogFilePath)), level_(GenerateLog) {}

  // Starts a session: what was collected before is dropped.
  void Begin() { pending_.clear(); }
  // Collects one entry in the form the level asks for.
  void Write(std::string_view text);
  // Replaces the log file with the session's entries (when the level is not off).
  void Finish();

 private:
  std::string path_;
  int16_t level_;
  std::string pending_;
};

}  // namespace letterdove::mail
