#include "upload/form_queries.h"

#include "platform/not_implemented.h"

namespace letterdove::upload {

std::string GetValue(const CFormUpload&, const std::string&) {
  throw NotImplementedYet("GetValue");
}
std::string GetFileName(const CFormUpload&, const std::string&) {
  throw NotImplementedYet("GetFileName");
}
int32_t GetFileSize(const CFormUpload&, const std::string&) {
  throw NotImplementedYet("GetFileSize");
}

}  // namespace letterdove::upload
