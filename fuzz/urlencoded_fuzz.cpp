// The urlencoded parser against a reference written the way Python's urllib.parse.parse_qsl
// (keep_blank_values=True, latin-1 so that every byte stands for itself) reads a body: split
// at "&", drop empty pieces, split each at its first "=", "+" to a blank, then unquote the way
// unquote_to_bytes does it, by splitting at "%" and decoding a piece's first two characters
// when they are hex digits. The input is one byte for MaxParts (0: no limit), then the body.
// The body also goes through the component's intake as a POST and as the query string: every
// GetValue and GetQueryValue must answer what the reference's first pair of that name holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/mail_engine.h"
#include "fuzz_check.h"
#include "letterdove/letterdove.h"
#include "platform/text.h"
#include "support/engine_access.h"
#include "support/scripted_context.h"
#include "upload/urlencoded_parser.h"

namespace {

using fuzz::Check;

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      pieces.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Unquote(std::string text) {
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  const std::vector<std::string> bits = Split(text, '%');
  std::string out = bits[0];
  for (size_t i = 1; i < bits.size(); ++i) {
    const std::string& item = bits[i];
    if (item.size() >= 2 && IsHex(item[0]) && IsHex(item[1])) {
      out += static_cast<char>(std::stoi(item.substr(0, 2), nullptr, 16));
      out += item.substr(2);
    } else {
      out += '%';
      out += item;
    }
  }
  return out;
}

Pairs ParseQsl(std::string_view body) {
  Pairs pairs;
  for (const std::string& piece : Split(body, '&')) {
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      pairs.emplace_back(Unquote(piece), "");
    } else {
      pairs.emplace_back(Unquote(piece.substr(0, equals)), Unquote(piece.substr(equals + 1)));
    }
  }
  return pairs;
}

std::string Key(std::string_view name) {
  return letterdove::platform::UpperCased(letterdove::platform::Trimmed(name));
}

// What a query by `name` answers: the first pair's value, up to a NUL.
std::string FirstValue(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs) {
    if (Key(n) == Key(name)) return v.substr(0, v.find('\0'));
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("LETTERDOVE_DIR", fuzz::ScratchFolder("letterdove-fuzz").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t max_parts = data[0] % 8;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Pairs want = ParseQsl(body);
  std::string decoded;
  letterdove::FormEntries entries;
  const letterdove::upload::ParseEnd end =
      letterdove::upload::ParseUrlEncodedBody(body, decoded, entries, max_parts);
  const size_t kept = max_parts != 0 && want.size() > max_parts ? max_parts : want.size();
  Check(entries.size() == kept);
  Check((end == letterdove::upload::ParseEnd::kTooManyParts) == (kept < want.size()));
  Check(decoded.size() <= body.size());
  for (size_t i = 0; i < kept; ++i) {
    const letterdove::FormEntry& e = entries[i];
    Check(e.HeaderStart + e.NameLength == e.ContentStart() && e.NextDelimiter <= decoded.size());
    Check(decoded.substr(e.HeaderStart, e.NameLength) == want[i].first);
    Check(decoded.substr(e.ContentStart(), e.NextDelimiter - e.ContentStart()) == want[i].second);
  }

  letterdove::testing::ScriptedContext context(
      {{"REQUEST_METHOD", "POST"},
       {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
       {"QUERY_STRING", body}},
      body);
  letterdove::CLetterdove ld;
  ld.put_MaxParts(static_cast<int32_t>(max_parts));
  Check(ld.OnStartPage(&context) == letterdove::status::kOk);
  const int16_t status = ld.get_UploadStatus();
  Check(body.empty() ? status == 1 : status == (kept < want.size() ? 4 : 0));
  const Pairs posted(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(kept));
  for (const auto& [name, value] : want) {
    Check(ld.GetValue(name) == FirstValue(posted, name));
    Check(ld.GetQueryValue(name) == FirstValue(want, name));
    Check(ld.GetFileSize(name) == -1 && ld.GetFileName(name).empty());
  }
  ld.OnEndPage();
  return 0;
}
