// A page context whose Request is served by the C callbacks of an ld_page_context, so that a
// binding in another language can hand its request to OnStartPage.
#pragma once

#include <memory>
#include <string>

#include "letterdove/c_api.h"
#include "letterdove/page_context.h"

// Where a callback puts the bytes it answers.
struct ld_buffer {
  std::string bytes;
};

namespace letterdove::component {

class CallbackPageContext : public ScriptingContext {
 public:
  // Copies `callbacks` (and `body_descriptor`, which may be null); the functions and user data
  // they name must outlive every object this context hands out.
  explicit CallbackPageContext(const ld_page_context& callbacks,
                               decltype(ld_page_context_with_body::body_descriptor)
                                   body_descriptor = nullptr);

  int32_t GetRequest(std::shared_ptr<Request>& object) override;
  int32_t GetResponse(std::shared_ptr<PageObject>& object) override;
  int32_t GetServer(std::shared_ptr<PageObject>& object) override;
  int32_t GetSession(std::shared_ptr<PageObject>& object) override;
  int32_t GetApplication(std::shared_ptr<PageObject>& object) override;

 private:
  int32_t GetPlain(int index, std::shared_ptr<PageObject>& object) const;

  ld_page_context callbacks_;
  decltype(ld_page_context_with_body::body_descriptor) body_descriptor_;
};

}  // namespace letterdove::component
