// The custom header lines a caller adds to every mail: entries "Name: value" in the order
// added, recognised by their name (the text before the first colon, compared byte for byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace letterdove::compose {

// 0 added; 9 an entry with that name exists; 10 memory ran out; 13 `name` is empty.
int32_t AddHeader(std::vector<std::string>& list, const std::string& name,
                  const std::string& value);

// 0 removed; 11 nothing removed (the list is empty, or no entry has that name).
int32_t DelHeader(std::vector<std::string>& list, const std::string& name);

}  // namespace letterdove::compose
