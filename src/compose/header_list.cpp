#include "compose/header_list.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace letterdove::compose {
namespace {

std::string_view EntryName(std::string_view entry) {
  const size_t colon = entry.find(':');
  return colon == std::string_view::npos ? std::string_view() : entry.substr(0, colon);
}

auto FindByName(std::vector<std::string>& list, std::string_view name) {
  return std::find_if(list.begin(), list.end(),
                      [name](const std::string& entry) { return EntryName(entry) == name; });
}

// RFC 5322 section 3.6: the fields the header block writes itself, each at most once. A
// custom one of these would give the message two of them.
constexpr std::string_view kOwnFields[] = {
    "From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "MIME-Version",
    "Content-Type", "Content-Transfer-Encoding",
};

// The fields the header block writes for every message after the custom ones: a custom one of
// these would go out twice.
constexpr std::string_view kWrittenFields[] = {
    "X-Priority", "X-ZNVLMail-Priority", "X-Mailer", "Expiry-Date", "X-Sensitivity",
    "Disposition-Notification-To",
};

// RFC 5322 section 3.6.8: a field name is printable ASCII without ":" (and without blanks);
// 76 characters leave room for the colon and a blank within a line of 78.
constexpr size_t kMaxNameLength = 76;

bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool IsUsableName(std::string_view name) {
  if (name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~' || c == ':') return false;
  }
  return std::ranges::none_of(kOwnFields, [name](std::string_view own) { return SameLetters(own, name); });
}

}  // namespace

HeaderResult AddHeader(std::vector<std::string>& list, const std::string& name,
                       const std::string& value, bool reply_to_written) {
  if (name.empty()) return HeaderResult::kEmptyName;
  if (!IsUsableName(name)) return HeaderResult::kInvalidName;
  if (std::ranges::any_of(kWrittenFields,
                          [&name](std::string_view own) { return SameLetters(own, name); }) ||
      (reply_to_written && SameLetters(name, "Reply-To"))) {
    return HeaderResult::kAlreadyPresent;
  }
  try {
    if (FindByName(list, name) != list.end()) return HeaderResult::kAlreadyPresent;
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    list.push_back(std::move(line));
    return HeaderResult::kDone;
  } catch (const std::bad_alloc&) {
    return HeaderResult::kOutOfMemory;
  }
}

bool IsHeaderNamed(std::string_view line, std::string_view name) {
  return SameLetters(EntryName(line), name);
}

bool HoldsHeader(std::span<const std::string> list, std::string_view name) {
  return std::ranges::any_of(list,
                             [name](const std::string& entry) { return IsHeaderNamed(entry, name); });
}

HeaderResult DelHeader(std::vector<std::string>& list, const std::string& name) {
  const auto found = FindByName(list, name);
  if (found == list.end()) return HeaderResult::kNotRemoved;
  list.erase(found);
  return HeaderResult::kDone;
}

}  // namespace letterdove::compose
