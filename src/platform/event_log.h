// Event records: one JSON object per line, written whole to a file (O_APPEND, so that the
// records of many processes never interleave) or handed to the system log. Mail and upload
// each build their own record; this is the one writer both use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace letterdove::platform {

// The EventLog value that sends records to the system log (the journal reads it) instead of a
// file.
inline constexpr std::string_view kSystemLogDestination = "syslog";

// A JSON object built field by field, in the order added. Texts are bytes: valid UTF-8 passes,
// every other byte above 127 is written as the code point of the same number, and controls are
// escaped, so the line is always valid JSON and never holds a line break.
class EventRecord {
 public:
  void Text(std::string_view key, std::string_view value);
  void Number(std::string_view key, int64_t value);
  void TextList(std::string_view key, const std::vector<std::string>& values);
  // "time": the UTC reading as ISO 8601 with milliseconds ("2027-01-03T01:02:03.004Z").
  void Time(std::string_view key, const CalendarTime& utc);
  // The object, without a line end.
  [[nodiscard]] std::string Line() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

// Writes `record` to `destination`: kSystemLogDestination for the system log (facility user,
// level info), else the path of a file the record line is appended to under the component's
// log rules (files.h AppendRecordLine). An empty destination writes nothing. Failures are
// passed over: a record never changes the outcome of what it records.
void WriteEventRecord(std::string_view destination, const EventRecord& record);

}  // namespace letterdove::platform
