// A page context held in memory: given server variables and a body, it answers as a web
// server would. For programs that receive a request by other means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "letterdove/export.h"
#include "letterdove/page_context.h"

namespace letterdove {

// The request of a MemoryContext. A server variable that was not given answers an empty text.
class LETTERDOVE_API MemoryRequest : public Request {
 public:
  MemoryRequest(std::map<std::string, std::string> server_variables, std::string body);

  bool ServerVariable(const std::string& name, std::string& value) override;
  bool TotalBytes(int64_t& count) override;
  bool BinaryRead(int64_t count, std::string& bytes) override;

 private:
  std::map<std::string, std::string> server_variables_;
  std::string body_;
  size_t read_position_ = 0;
};

class LETTERDOVE_API MemoryContext : public ScriptingContext {
 public:
  MemoryContext(std::map<std::string, std::string> server_variables, std::string body);

  int32_t GetRequest(std::shared_ptr<Request>& object) override;
  int32_t GetResponse(std::shared_ptr<PageObject>& object) override;
  int32_t GetServer(std::shared_ptr<PageObject>& object) override;
  int32_t GetSession(std::shared_ptr<PageObject>& object) override;
  int32_t GetApplication(std::shared_ptr<PageObject>& object) override;

 private:
  std::shared_ptr<MemoryRequest> request_;
};

}  // namespace letterdove
