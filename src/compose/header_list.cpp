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

}  // namespace

HeaderResult AddHeader(std::vector<std::string>& list, const std::string& name,
                       const std::string& value) {
  if (name.empty()) return HeaderResult::kEmptyName;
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

HeaderResult DelHeader(std::vector<std::string>& list, const std::string& name) {
  const auto found = FindByName(list, name);
  if (found == list.end()) return HeaderResult::kNotRemoved;
  list.erase(found);
  return HeaderResult::kDone;
}

}  // namespace letterdove::compose
