/*
 * Turns an entry's number, a UTC reading and a port or detail into one log text, and gathers a
 * session's texts until it ends. FormatLogEntry looks up the entry's row, whose stamp decides
 * which values go to snprintf. The server's reply has no row and is built by
 * FormatServerResponseEntry, with the same escaping as a detail. The formatting functions keep no
 * state; SessionLog holds the finished texts in memory, filtered by level as they arrive, and
 * hands them over in one piece. A session calls Begin, then Write for each text, then Finish once.
 */
#include "mail/session_log.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// How an entry's numbers are filled in.
enum class Stamp { kTime, kTimeAndPort, kDateAndTime, kTimeAndText };

// The stamp must match the format's placeholders in number, order and type. The format is picked
// at run time, so the compiler does not compare the two: a %s in a row stamped kTime would read an
// argument that was never passed.
struct EntryText {
  Stamp stamp;
  // The line end matters beyond its look: a text that ends in a bare "\n" holds no CR LF, so
  // SessionLog::Write leaves it out of a summary log. Changing "\n" to "\r\n" here adds the entry
  // to level 1.
  const char* format;
};

// The entry texts keep the log's historic wording, misspellings and blanks included: readers
// of existing logs match on them. Row N is the text of LogEntry N.
constexpr std::array<EntryText, 56> kEntries = {{
    {Stamp::kTime, nullptr},
    {Stamp::kDateAndTime, "ZentrovaleMail Log Started ...Date :%d %d %d Time:%d:%d:%d\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending Mail Starts...\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Application instantiation successful.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Socket Creation Starts...\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Establishing the connection.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Established the connection.\n"},
    {Stamp::kTimeAndPort,
     "ZentrovaleMail: %02d:%02d:%02d  Established the connection on port %u.\r\n"},
    {Stamp::kTimeAndPort,
     "ZentrovaleMail: %02d:%02d:%02d  Established the connection on Port %u.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Connection failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Socket closed after connection failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Verification for the SMTP Server.\n"},
    {Stamp::kTime, nullptr},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Connection Failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Sending HELO command.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d HELO command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Socket closed after HELO command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  MAIL FROM command failed.\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d Socket closed after MAIL FROM command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending MAIL FROM command.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  RCPT TO command failed\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d Socket closed after RCPT TO command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending RCPT TO command.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  DATA command failed.\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d Sockect closed after DATA command failed. \r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending DATA command.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d DATA command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Socket closed after DATA command failed.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Connection closed from the SMTP server.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Mail sent successfully.\r\n"},
    {Stamp::kDateAndTime, "ZentrovaleMail Log Ends ...Date :%d %d %d Time:%d:%d:%d\r\n"},
    // The extended dialogue (EHLO, TLS, AUTH, SIZE); a text never holds a credential.
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d Sending EHLO command.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending STARTTLS command.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  TLS established: %s.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  TLS failed: %s.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  STARTTLS not offered or refused.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  Sending %s.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  Authentication failed: %s.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  Message too large: %s.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d Socket closed after the secure setup failed.\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  Recipient refused: %s.\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Every recipient was refused.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  Address refused: %s.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d  The server did not take the data in time.\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  OAuth2 token: %s.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d  The server offers no DSN: no delivery notification asked "
     "for.\r\n"},
    {Stamp::kTimeAndText,
     "ZentrovaleMail: %02d:%02d:%02d  Host left: %s; trying the next host.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d  QUIT could not be sent; the message was accepted.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d  No answer to the end of the data: the message may "
     "have been delivered.\r\n"},
    {Stamp::kTimeAndText,
     "ZentrovaleMail: %02d:%02d:%02d  Custom header %s left out: a property writes it.\r\n"},
    {Stamp::kTimeAndText,
     "ZentrovaleMail: %02d:%02d:%02d  %s was not changed: the value held a NUL.\r\n"},
    // The kept session.
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Connection kept open for the next mail.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Using the connection kept open.\r\n"},
    {Stamp::kTime, "ZentrovaleMail: %02d:%02d:%02d  Sending RSET command.\r\n"},
    {Stamp::kTime,
     "ZentrovaleMail: %02d:%02d:%02d  The kept connection was lost; connecting again.\r\n"},
    {Stamp::kTimeAndText, "ZentrovaleMail: %02d:%02d:%02d  LastError: %s\r\n"},
}};
// A new last entry changes three places together: the enum, the array's size and this name. Rows
// are found by position alone, so a row put in the middle would shift the text of every later
// entry.
static_assert(kEntries.size() == static_cast<size_t>(LogEntry::kLastError) + 1,
              "one row for every entry, the last one included");

// Formats into a string of the needed size: no number can overflow a fixed buffer.
template <typename... Numbers>
std::string Formatted(const char* format, Numbers... numbers) {
  // The first call only measures: with no buffer, snprintf returns the length the text would have,
  // without its closing NUL. A negative result is an encoding error and gives an empty text.
  const int length = std::snprintf(nullptr, 0, format, numbers...);
  if (length <= 0) return {};
  // One byte more than the text, because snprintf writes a NUL at the end; the resize below takes
  // it off again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, numbers...);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Control bytes written "\xNN"; CR LF pairs kept when `keep_line_ends`, and every line after
// the first indented by one blank.
std::string WithControlsEscaped(std::string_view text, bool keep_line_ends = false) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 128 up (UTF-8 text) pass unchanged; as negative chars they
    // would count as below 32.
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only the full pair is a line end. A lone CR or LF goes to the next branch and comes out as
    // "\x0D" or "\x0A".
    if (keep_line_ends && byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      escaped += "\r\n";
      ++i;
      // Here i stands on the LF, so the blank is added only when more text follows: "250-a\r\n250
      // b\r\n" becomes "250-a\r\n 250 b\r\n", with nothing after the last line end.
      if (i + 1 < text.size()) escaped += ' ';
    } else if (byte < 32 || byte == 127) {
      // The high four bits give the first digit, the low four the second: byte 27 is 1 and 11,
      // written "\x1B".
      escaped.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else {
      escaped += static_cast<char>(byte);
    }
  }
  return escaped;
}

}  // namespace

std::string FormatLogEntry(LogEntry which, const platform::CalendarTime& utc, int32_t port,
                           std::string_view detail) {
  const int number = static_cast<int>(which);
  // Row 0 only fills the place before the first entry, so that numbers serve as indexes unchanged.
  // A number outside the table gives an empty text.
  if (number < 1 || number >= static_cast<int>(kEntries.size())) return {};
  const EntryText& entry = kEntries[static_cast<size_t>(number)];
  // Row 12, the server's reply, has no format, and a null one must not reach snprintf.
  if (entry.format == nullptr) return {};
  switch (entry.stamp) {
    case Stamp::kDateAndTime:
      // Month comes first and nothing is padded: 7 March 2024, 09:05:03 reads "Date :3 7 2024
      // Time:9:5:3".
      return Formatted(entry.format, utc.month, utc.day, utc.year, utc.hour, utc.minute,
                       utc.second);
    // A port held as a negative 16-bit number comes out right: -15536 is written as 50000.
    case Stamp::kTimeAndPort:
      // The port is the property's 16 bits, written as the unsigned TCP port.
      return Formatted(entry.format, utc.hour, utc.minute, utc.second,
                       static_cast<unsigned>(static_cast<uint16_t>(port)));
    case Stamp::kTimeAndText: {
      // A detail (a server's text among them) stays on its line, its other control bytes
      // written \xNN as in a reply, so a NUL cannot end it either.
      const std::string text = WithControlsEscaped(platform::WithoutLineBreaks(detail));
      // The detail goes in as an argument, not as part of the format, so a percent sign in it is
      // plain text. The %s needs a closing NUL, which the string has and a string_view need not
      // have.
      return Formatted(entry.format, utc.hour, utc.minute, utc.second, text.c_str());
    }
    case Stamp::kTime:
      break;
  }
  return Formatted(entry.format, utc.hour, utc.minute, utc.second);
}

std::string FormatServerResponseEntry(std::string_view response) {
  // The text adds no line end of its own. For "250 OK\r\n" the full point lands on a line by
  // itself, and a summary log keeps "\tServerResponse:250 OK"; a reply without CR LF appears in a
  // full log only.
  return "\tServerResponse:" + WithControlsEscaped(response, true) + ".";
}

void SessionLog::Write(std::string_view text) {
  if (level_ == static_cast<int16_t>(LogLevel::kSummary)) {
    const size_t end = text.find("\r\n");
    // No CR LF, or nothing before it, means there is no first line to keep, and the entry is
    // skipped.
    if (end == std::string_view::npos || end == 0) return;
    pending_ += '\n';
    pending_.append(text.substr(0, end));
    pending_ += '\n';
  } else if (level_ == static_cast<int16_t>(LogLevel::kFull)) {
    // The full text brings its own line end, if it has one, so only the LF before it is added.
    pending_ += '\n';
    pending_.append(text);
  }
}

void SessionLog::Finish() {
  // Any other level, numbers outside LogLevel included, leaves the file alone. At these two levels
  // the file is replaced even when nothing was collected.
  if (level_ == static_cast<int16_t>(LogLevel::kSummary) ||
      level_ == static_cast<int16_t>(LogLevel::kFull)) {
    (void)platform::ReplaceLogFile(path_, pending_);
  }
  // Cleared at every level. A second Finish without new entries would therefore replace the log
  // with an empty text.
  pending_.clear();
}

}  // namespace letterdove::mail
