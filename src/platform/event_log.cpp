/*
 * Builds a JSON object as text, field by field, and sends it out as one line. Fields get their
 * comma and name from Key, and strings pass through AppendEscaped, which asks Utf8Length whether
 * bytes above 127 form a valid sequence. WriteEventRecord closes the object through Line and picks
 * the system log or a file by the destination.
 */
#include "platform/event_log.h"

#include <syslog.h>

#include <cstdio>

#include "platform/files.h"

namespace letterdove::platform {
namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when none valid does
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // These bounds hold for the second byte only: E0 80 80 fails because 80 is below A0, ED A0 80
  // because A0 is above 9F.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must precede the reads below, or a sequence cut off by the end of the text would be read past
  // it.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

void AppendEscaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.append(1, '\\').append(1, static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7f) {
      out.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const size_t length = Utf8Length(text, i)) {
      out.append(text.substr(i, length));
      // The loop's ++i adds the last step: a three-byte sequence moves i by 2 here.
      i += length - 1;
    } else {
      out.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    }
  }
  out += '"';
}

}  // namespace

void EventRecord::Key(std::string_view key) {
  // body_ starts as "{", so a size above 1 means a field already stands before this one.
  if (body_.size() > 1) body_ += ',';
  AppendEscaped(body_, key);
  body_ += ':';
}

void EventRecord::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendEscaped(body_, value);
}

void EventRecord::Number(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
}

void EventRecord::TextList(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) body_ += ',';
    AppendEscaped(body_, values[i]);
  }
  body_ += ']';
}

void EventRecord::Time(std::string_view key, const CalendarTime& utc) {
  char text[40];
  // The remainders bound the digits so that the text fits its 40 bytes: year 12027 is written as
  // 2027.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.year % 10000,
                utc.month % 100, utc.day % 100, utc.hour % 100, utc.minute % 100,
                utc.second % 100, utc.millisecond % 1000);
  Text(key, text);
}

void WriteEventRecord(std::string_view destination, const EventRecord& record) {
  if (destination.empty()) return;
  const std::string line = record.Line();
  if (destination == kSystemLogDestination) {
    // No openlog: the process's own ident and options stay as its owner set them.
    ::syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
    return;
  }
  // The line end is joined on first, so that record and LF go out in the same write.
  static_cast<void>(AppendRecordLine(std::string(destination), line + "\n"));
}

}  // namespace letterdove::platform
