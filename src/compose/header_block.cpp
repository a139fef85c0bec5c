#include "compose/header_block.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "compose/address_list.h"
#include "compose/header_field.h"
#include "compose/header_list.h"
#include "platform/host_name.h"
#include "platform/random.h"

namespace letterdove::compose {
namespace {

constexpr int32_t kNormalPriority = 3;

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 5322 section 3.3 date-time, e.g. "Tue, 22 Dec 2026 13:04:05 +0100".
std::string FormatDate(const platform::CalendarTime& t) {
  const int weekday = t.weekday >= 0 && t.weekday <= 6 ? t.weekday : 0;
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char date[64];
  std::snprintf(date, sizeof date, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kWeekdays[weekday],
                t.day, kMonths[month - 1], t.year, t.hour, t.minute, t.second,
                t.utc_offset_minutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return date;
}

// Only a plain dot-atom domain goes into the Message-ID; anything else (an address literal, a
// quoted or malformed address) would make the field invalid.
bool IsPlainDomain(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string MessageIdDomain(std::string_view from_address) {
  const size_t at = from_address.rfind('@');
  if (at != std::string_view::npos && IsPlainDomain(from_address.substr(at + 1))) {
    return std::string(from_address.substr(at + 1));
  }
  std::string host = platform::LocalHostName();
  return IsPlainDomain(host) ? host : std::string("localhost");
}

void AppendHex(std::string& out, const unsigned char* bytes, size_t length) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
}

// The left part: the time keeps identifiers apart across runs, the random bytes within one
// second and across machines (RFC 5322 section 3.6.4 asks for global uniqueness).
std::string UniqueLeftPart(const platform::Clock& clock) {
  std::string left = std::to_string(clock.WallSeconds());
  left += '.';
  unsigned char random[16];
  if (!platform::FillRandomBytes(random, sizeof random)) {
    // Without the random source, a counter and the monotonic clock still keep the messages of
    // this process apart.
    static std::atomic<uint64_t> counter{0};
    const uint64_t parts[2] = {
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        counter.fetch_add(1)};
    for (size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(parts[i / 8] >> (8 * (i % 8)));
    }
  }
  AppendHex(left, random, sizeof random);
  return left;
}

void AppendLine(std::string& out, std::string_view label, std::string_view value) {
  out.append(label);
  out.append(WithoutControls(value));
  out.append("\r\n");
}

// An optional field whose value is empty (or only blanks) is not written: "Name: " would end
// its line in a blank, which relays that trim line ends change under a DKIM signature.
void AppendUnstructured(std::string& out, std::string_view name, std::string_view value,
                        std::string_view charset) {
  if (!HasVisibleText(value)) return;
  HeaderField field(out, name);
  AddUnstructured(field, value, charset);
  field.End();
}

// `"Name" <address>`, or `<address>` alone when there is no name: a blank between the two and
// no empty quotes, as RFC 5322 section 3.4 writes a name-addr.
void AppendMailbox(std::string& out, std::string_view label, std::string_view name,
                   std::string_view address, std::string_view charset) {
  HeaderField field(out, label);
  AddDisplayName(field, name, charset);
  field.Add(" <" + WithoutControls(address) + ">");
  field.End();
}

// The addresses of a list, ", " between them, a fold point before each.
void AppendAddressList(std::string& out, std::string_view label,
                       const std::vector<std::string_view>& entries) {
  HeaderField field(out, label);
  for (size_t i = 0; i < entries.size(); ++i) {
    field.Add(" " + WithoutControls(entries[i]) + (i + 1 < entries.size() ? "," : ""));
  }
  field.End();
}

// A custom entry "Name: value": the name as stored, the value as unstructured text.
void AppendCustomLine(std::string& out, std::string_view line, std::string_view charset) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    AppendLine(out, "", line);
    return;
  }
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  AppendUnstructured(out, WithoutControls(line.substr(0, colon)), value, charset);
}

}  // namespace

MessageStamp StampMessage(const platform::Clock& clock, std::string_view from_address) {
  MessageStamp stamp;
  stamp.Date = FormatDate(clock.Local());
  stamp.MessageId = "<" + UniqueLeftPart(clock) + "@" + MessageIdDomain(from_address) + ">";
  return stamp;
}

std::string BuildHeaderBlock(const MessageFields& fields, const MessageStamp& stamp,
                             std::string_view boundary) {
  const std::string_view charset = fields.CharSet;
  std::string block;
  AppendMailbox(block, "From", fields.FromName, fields.FromAddress, charset);
  const std::vector<std::string_view> to = AddressEntries(fields.RecipientAddress);
  if (to.empty()) {
    // RFC 5322 section 3.6.3: a message whose recipients are all hidden still has a To field.
    block.append("To: undisclosed-recipients:;\r\n");
  } else if (!fields.RecipientName.empty() && to.size() == 1) {
    AppendMailbox(block, "To", fields.RecipientName, to.front(), charset);
  } else {
    AppendAddressList(block, "To", to);
  }
  const std::vector<std::string_view> cc = AddressEntries(fields.CC);
  if (!cc.empty()) AppendAddressList(block, "Cc", cc);
  if (!fields.Subject.empty()) AppendUnstructured(block, "Subject", fields.Subject, charset);
  AppendLine(block, "Date: ", stamp.Date);
  AppendLine(block, "Message-ID: ", stamp.MessageId);
  block.append("MIME-Version: 1.0\r\n");
  block.append(fields.Attachments.empty() ? "Content-Type: multipart/alternative; boundary=\""
                                             : "Content-Type: multipart/mixed; boundary=\"");
  block.append(boundary).append("\"\r\n");
  const std::vector<std::string_view> reply_to = AddressEntries(fields.ReplyAddress);
  for (const std::string& line : fields.HeaderList) {
    // ReplyAddress set after a custom Reply-To wins: the message carries one.
    if (!reply_to.empty() && IsHeaderNamed(line, "Reply-To")) continue;
    AppendCustomLine(block, line, charset);
  }
  if (!reply_to.empty()) AppendAddressList(block, "Reply-To", reply_to);
  // Normal priority is what a message without these lines means to every reader; written, the
  // lines only cost spam-filter points (SpamAssassin's XPRIO).
  if (fields.Priority != kNormalPriority) {
    AppendLine(block, "X-Priority: ", std::to_string(fields.Priority).substr(0, 1));
    AppendLine(block, "X-ZNVLMail-Priority: ", fields.PriorityText);
  }
  block.append("X-Mailer: Zentrovale Mailer 1.2a\r\n");
  if (!fields.ExpiryDateTime.empty()) {
    AppendUnstructured(block, "Expiry-Date", fields.ExpiryDateTime, charset);
  }
  AppendUnstructured(block, "X-Sensitivity", fields.Sensitivity, charset);
  if (fields.RequestReadReceipt != 0) {
    AppendMailbox(block, "Disposition-Notification-To", fields.FromName, fields.FromAddress,
                  charset);
  }
  block.append("\r\n");
  return block;
}

}  // namespace letterdove::compose
