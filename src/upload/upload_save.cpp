#include "upload/upload_save.h"

#include "platform/not_implemented.h"

namespace letterdove::upload {

int32_t SaveUploadedFile(CFormUpload&, const std::string&, const std::string&,
                         const platform::Clock&) {
  throw NotImplementedYet("AttachFile");
}
int32_t ForwardFile(CFormUpload&, const std::string&, const std::string&) {
  throw NotImplementedYet("AttachFile");
}
int32_t DeleteAttachedFile(CFormUpload&, const std::string&, const std::string&) {
  throw NotImplementedYet("DeleteAttachedFile");
}

}  // namespace letterdove::upload
