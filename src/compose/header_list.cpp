#include "compose/header_list.h"

#include "platform/not_implemented.h"

namespace letterdove::compose {

int32_t AddHeader(std::vector<std::string>&, const std::string&, const std::string&) {
  throw NotImplementedYet("AddHeader");
}

int32_t DelHeader(std::vector<std::string>&, const std::string&) {
  throw NotImplementedYet("DelHeader");
}

}  // namespace letterdove::compose
