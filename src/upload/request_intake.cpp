#include "upload/request_intake.h"

#include "platform/not_implemented.h"

namespace letterdove::upload {

int32_t BindPage(PageObjects&, CFormUpload&, ScriptingContext*) {
  throw NotImplementedYet("OnStartPage");
}

int32_t ReleasePage(PageObjects&, CFormUpload&) { throw NotImplementedYet("OnEndPage"); }

}  // namespace letterdove::upload
