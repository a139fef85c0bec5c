/*
 * Turns a C table of callbacks into the page objects the component expects. The context hands out
 * a Request that forwards each question to a callback, and featureless objects for the other four,
 * each subject to the status the table gives for it. Callbacks report success with exactly 1; a
 * missing callback or any other answer counts as failure.
 */
#include "component/callback_page_context.h"

#include <utility>

namespace letterdove::component {
namespace {

// These are positions in object_status, so their order is part of the C ABI: 0 is the request, 4
// the application.
enum ObjectIndex { kRequest, kResponse, kServer, kSession, kApplication };

class CallbackRequest : public Request {
 public:
  CallbackRequest(const ld_page_context& callbacks,
                  decltype(ld_page_context_with_body::body_descriptor) body_descriptor)
      : callbacks_(callbacks), body_descriptor_(body_descriptor) {}

  bool ServerVariable(const std::string& name, std::string& value) override {
    if (callbacks_.server_variable == nullptr) return false;
    ld_buffer buffer;
    if (callbacks_.server_variable(callbacks_.user_data, name.data(), name.size(), &buffer) != 1) {
      return false;
    }
    // Moved only after the callback succeeded, so a failure leaves the caller's value as it was.
    value = std::move(buffer.bytes);
    return true;
  }

  bool TotalBytes(int64_t& count) override {
    return callbacks_.total_bytes != nullptr &&
           callbacks_.total_bytes(callbacks_.user_data, &count) == 1;
  }

  // A callback that answers more than it was asked for would break the caller's accounting of
  // the body, so such an answer counts as a failure.
  bool BinaryRead(int64_t count, std::string& bytes) override {
    if (callbacks_.binary_read == nullptr || count < 0) return false;
    ld_buffer buffer;
    if (callbacks_.binary_read(callbacks_.user_data, count, &buffer) != 1) return false;
    // Asked for 100 bytes, an answer of 101 fails and 100 or fewer pass. The casts are sound
    // because a negative count was refused above.
    if (static_cast<uint64_t>(buffer.bytes.size()) > static_cast<uint64_t>(count)) return false;
    bytes = std::move(buffer.bytes);
    return true;
  }

  int BodyDescriptor() override {
    int descriptor = -1;
    if (body_descriptor_ == nullptr || body_descriptor_(callbacks_.user_data, &descriptor) != 1) {
      return -1;
    }
    // Every negative descriptor becomes -1, the one answer for "none".
    return descriptor >= 0 ? descriptor : -1;
  }

 private:
  // A copy, because the page may hold the Request after the context that made it is destroyed at
  // the end of the call.
  ld_page_context callbacks_;
  decltype(ld_page_context_with_body::body_descriptor) body_descriptor_;
};

}  // namespace

CallbackPageContext::CallbackPageContext(
    const ld_page_context& callbacks,
    decltype(ld_page_context_with_body::body_descriptor) body_descriptor)
    : callbacks_(callbacks), body_descriptor_(body_descriptor) {}

int32_t CallbackPageContext::GetRequest(std::shared_ptr<Request>& object) {
  // Any status but kOk is passed on as it is, and `object` stays untouched.
  const int32_t status = callbacks_.object_status[kRequest];
  if (status == status::kOk) {
    object = std::make_shared<CallbackRequest>(callbacks_, body_descriptor_);
  }
  return status;
}

int32_t CallbackPageContext::GetPlain(int index, std::shared_ptr<PageObject>& object) const {
  const int32_t status = callbacks_.object_status[index];
  if (status == status::kOk) object = std::make_shared<PageObject>();
  return status;
}

int32_t CallbackPageContext::GetResponse(std::shared_ptr<PageObject>& object) {
  return GetPlain(kResponse, object);
}
int32_t CallbackPageContext::GetServer(std::shared_ptr<PageObject>& object) {
  return GetPlain(kServer, object);
}
int32_t CallbackPageContext::GetSession(std::shared_ptr<PageObject>& object) {
  return GetPlain(kSession, object);
}
int32_t CallbackPageContext::GetApplication(std::shared_ptr<PageObject>& object) {
  return GetPlain(kApplication, object);
}

}  // namespace letterdove::component
