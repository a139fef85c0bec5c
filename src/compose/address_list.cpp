/*
 * Splits address lists into trimmed views and checks single entries byte by byte, with one shared
 * test behind both public checks that differ only on bytes above 127.
 */
#include "compose/address_list.h"

#include "platform/text.h"

namespace letterdove::compose {

std::vector<std::string_view> AddressEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = platform::Trimmed(list.substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);
    // Steps over the separator. After the last entry end is list.size(), so start passes it and
    // the loop stops; "a;,b" gives "a" and "b".
    start = end + 1;
  }
  return entries;
}

namespace {

bool IsWellFormed(std::string_view address, bool eight_bit) {
  if (address.empty() || address.size() > kMaxAddressLength) return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127 || (byte > 127 && !eight_bit) || c == '<' || c == '>' ||
        c == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsWellFormedAddress(std::string_view address) { return IsWellFormed(address, false); }

bool IsWellFormedInternationalAddress(std::string_view address) {
  return IsWellFormed(address, true);
}

}  // namespace letterdove::compose
