#include "compose/message_reading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "compose/header_block.h"

namespace letterdove::testing {

std::string DecodeBase64(std::string_view text) {
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int digit;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+') digit = 62;
    else if (c == '/') digit = 63;
    else {
      ADD_FAILURE() << "byte " << int(static_cast<unsigned char>(c)) << " in base64 text";
      return bytes;
    }
    value = (value << 6) | unsigned(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return bytes;
}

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

std::string AttachmentContent(std::string_view message, std::string_view name) {
  const std::string disposition =
      "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"\r\n\r\n";
  const size_t head = message.find(disposition);
  if (head == std::string_view::npos) return std::string();
  const size_t start = head + disposition.size();
  const std::string boundary = "\r\n--" + std::string(compose::MimeBoundary);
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
  const size_t line_start = got.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  ADD_FAILURE() << file << " differs at line " << line << "\n got: "
                << ::testing::PrintToString(got.substr(from, 100))
                << "\nwant: " << ::testing::PrintToString(want.substr(from, 100));
}

}  // namespace letterdove::testing
