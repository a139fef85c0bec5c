// The page context of a CGI program (RFC 3875): server variables from the process
// environment, the body's length from CONTENT_LENGTH and the body from standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "letterdove/export.h"
#include "letterdove/page_context.h"

namespace letterdove {

// A variable missing from the environment answers an empty text. TotalBytes is 0 without
// CONTENT_LENGTH and fails when it is not a decimal count. A read hands back what one read of
// the input gave (possibly fewer bytes than asked; none at the end of the input).
class LETTERDOVE_API CgiRequest : public Request {
 public:
  explicit CgiRequest(int input_descriptor = 0) : input_(input_descriptor) {}

  bool ServerVariable(const std::string& name, std::string& value) override;
  bool TotalBytes(int64_t& count) override;
  bool BinaryRead(int64_t count, std::string& bytes) override;
  int BodyDescriptor() override { return input_; }

 private:
  int input_;
};

// Reads the body from `input_descriptor` (standard input unless given); the descriptor is not
// closed.
class LETTERDOVE_API CgiContext : public ScriptingContext {
 public:
  explicit CgiContext(int input_descriptor = 0)
      : request_(std::make_shared<CgiRequest>(input_descriptor)) {}

  int32_t GetRequest(std::shared_ptr<Request>& object) override;
  int32_t GetResponse(std::shared_ptr<PageObject>& object) override;
  int32_t GetServer(std::shared_ptr<PageObject>& object) override;
  int32_t GetSession(std::shared_ptr<PageObject>& object) override;
  int32_t GetApplication(std::shared_ptr<PageObject>& object) override;

 private:
  std::shared_ptr<CgiRequest> request_;
};

}  // namespace letterdove
