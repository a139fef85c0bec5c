/*
 * Composes whole messages for tests with the varying parts pinned down. ComposeMessage runs
 * WriteMessage into a string with the fixed stamp and a fresh boundary counter, so the same fields
 * give the same bytes on each call. Attachments are real files queued by path, so their
 * AttachmentFiles object must live until the message is composed.
 */
#include "compose/composed_message.h"

#include <gtest/gtest.h>

#include "compose/string_sink.h"

namespace letterdove::testing {

void AttachmentFiles::Add(const std::string& name, const std::string& bytes) {
  WriteFile(folder_.File(name), bytes);
  AddPath(name, folder_.File(name));
}

void AttachmentFiles::AddPath(const std::string& name, const std::string& path) {
  const size_t dot = name.rfind('.');
  attachments_.push_back({path, name, dot == std::string::npos ? name : name.substr(dot + 1)});
}

void AttachmentFiles::FillIn(compose::MessageFields& fields) const {
  fields.Attachments = attachments_;
}

compose::MessageFields TypicalFields() {
  compose::MessageFields fields;
  fields.FromName = "Web Shop";
  fields.FromAddress = "shop@example.org";
  fields.RecipientName = "Ann Example";
  fields.RecipientAddress = "ann@example.net";
  fields.Subject = "Your order";
  fields.PriorityText = "Normal";
  fields.Sensitivity = "Normal";
  fields.CharSet = "us-ascii";
  fields.MailData = "Hello Ann,\r\n\r\nyour order 1234 has been shipped today.";
  return fields;
}

compose::MessageStamp FixedStamp() {
  return {"Tue, 22 Dec 2026 13:04:05 +0100",
          "<1798200245.00112233445566778899aabbccddeeff@example.org>"};
}

std::string NumberedBoundary(int number) {
  std::string digits = std::to_string(number);
  std::string boundary = "=_TestBoundary";
  // Zeros fill the gap, so numbers 1 and 10 give boundaries of equal length. The sizes are
  // unsigned: the total must cover the prefix and the digits, or the count wraps around.
  boundary.append(compose::kBoundaryStart.size() + compose::kBoundaryRandomLength -
                      boundary.size() - digits.size(),
                  '0');
  return boundary + digits;
}

std::string NumberedBoundaries::Next() { return NumberedBoundary(next_++); }

std::string ComposeMessage(const compose::MessageFields& fields, compose::BodyResult* result) {
  StringSink sink;
  compose::ComposeBuffers buffers;
  NumberedBoundaries boundaries;
  const compose::BodyResult got =
      compose::WriteMessage(fields, FixedStamp(), sink, buffers, boundaries);
  // A caller that passes result judges the outcome itself; otherwise anything but kWritten fails
  // the running test.
  if (result != nullptr) {
    *result = got;
  } else {
    EXPECT_EQ(got, compose::BodyResult::kWritten);
  }
  return sink.Bytes();
}

}  // namespace letterdove::testing
