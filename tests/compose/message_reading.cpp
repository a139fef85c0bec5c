/*
 * Reads composed mail back for the tests and reports what is wrong as test failures. The base64
 * and quoted-printable decoders wrap shared ones that give no value for malformed input; here that
 * becomes a failure and an empty string, so the calling test goes on. Header values are first
 * unfolded and then decoded word by word through these two wrappers. The remaining functions work
 * on whole messages: they undo dot-stuffing, cut out one attachment's content and compare a result
 * with its golden file. No state is kept between calls.
 */
#include "compose/message_reading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/mime_decoding.h"


namespace letterdove::testing {

std::string DecodeBase64(std::string_view text) {
  std::optional<std::string> bytes = DecodedBase64(text);
  if (!bytes) ADD_FAILURE() << "a byte outside the alphabet in base64 text";
  return bytes.value_or(std::string());
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::optional<std::string> bytes = DecodedQuotedPrintable(text);
  if (!bytes) ADD_FAILURE() << "malformed escape in " << ::testing::PrintToString(text);
  return bytes.value_or(std::string());
}

std::string DecodeHeaderValue(std::string_view value, std::vector<std::string>* charsets) {
  std::string unfolded;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value.substr(i, 2) == "\r\n" && i + 2 < value.size() &&
        (value[i + 2] == ' ' || value[i + 2] == '\t')) {
      // Together with the loop's own step this skips CR and LF but keeps the blank after them,
      // which is part of the value. A CR LF without a blank after it stays.
      ++i;
      continue;
    }
    unfolded += value[i];
  }
  std::string decoded;
  size_t at = 0;
  bool after_word = false;
  while (at < unfolded.size()) {
    const size_t start = unfolded.find("=?", at);
    const size_t q1 = start == std::string::npos ? start : unfolded.find('?', start + 2);
    const size_t q2 = q1 == std::string::npos ? q1 : unfolded.find('?', q1 + 1);
    // Each search passes npos on, so one missing piece makes the rest plain text. The search for
    // the end starts after the third "?": in "=?utf-8?Q?=C3=BC?=" that "?" and the "=" after it
    // would otherwise look like the end of the word.
    const size_t end = q2 == std::string::npos ? q2 : unfolded.find("?=", q2 + 1);
    if (end == std::string::npos) {
      decoded += unfolded.substr(at);
      break;
    }
    const std::string between = unfolded.substr(at, start - at);
    // RFC 2047 section 6.2: white space between two encoded-words is not shown.
    if (!(after_word && between.find_first_not_of(" \t") == std::string::npos)) decoded += between;
    if (charsets != nullptr) charsets->push_back(unfolded.substr(start + 2, q1 - start - 2));
    const char encoding = unfolded[q1 + 1];
    const std::string payload = unfolded.substr(q2 + 1, end - q2 - 1);
    if (encoding == 'B' || encoding == 'b') {
      decoded += DecodeBase64(payload);
    } else {
      std::string q = payload;
      // Underscores become blanks before the escapes are decoded, so a real underscore, written
      // "=5F", is kept.
      for (char& c : q) {
        if (c == '_') c = ' ';
      }
      decoded += DecodeQuotedPrintable(q);
    }
    at = end + 2;
    after_word = true;
  }
  return decoded;
}

// Only the first dot of a line goes: "..a" becomes ".a", as line_start is already false at the
// second dot.
std::string Unstuffed(std::string_view data) {
  std::string plain;
  bool line_start = true;
  for (const char c : data) {
    if (line_start && c == '.') {
      line_start = false;
      continue;
    }
    plain += c;
    line_start = c == '\n';
  }
  return plain;
}

std::string AttachmentContent(std::string_view message, std::string_view name,
                              std::string_view boundary_text) {
  const std::string disposition =
      "Content-Disposition: attachment;\r\n filename=\"" + std::string(name) + "\"\r\n\r\n";
  const size_t head = message.find(disposition);
  if (head == std::string_view::npos) return std::string();
  const size_t start = head + disposition.size();
  const std::string boundary = "\r\n--" + std::string(boundary_text);
  // Starts two bytes early so that the CR LF that ends the headers can also begin the boundary of
  // an empty part. The match then lies before `start`, and the result is empty instead of running
  // on to a later boundary.
  const size_t end = message.find(boundary, start > 2 ? start - 2 : 0);
  if (end == std::string_view::npos || end < start) return std::string();
  return std::string(message.substr(start, end - start));
}

void ExpectGolden(const std::string& file, const std::string& got) {
  const std::string path = std::string(LETTERDOVE_COMPOSE_FIXTURES) + "/" + file;
  if (std::getenv("LETTERDOVE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // Leaves this function only; the calling test goes on with its next case.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::ostringstream want_stream;
  want_stream << in.rdbuf();
  const std::string want = want_stream.str();
  if (got == want) return;
  size_t line = 1;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    if (got[at] == '\n') ++line;
    ++at;
  }
  // Looks back from the byte before the difference, so that a line end which itself differs is not
  // taken for the start of the line. Both texts are equal up to `at`, so `from` lies within each
  // of them.
  const size_t line_start = got.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  ADD_FAILURE() << file << " differs at line " << line << "\n got: "
                << ::testing::PrintToString(got.substr(from, 100))
                << "\nwant: " << ::testing::PrintToString(want.substr(from, 100));
}

}  // namespace letterdove::testing
