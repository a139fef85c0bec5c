/*
 * Serves a page request from memory: the context builds one request from the given variables and
 * body and hands out that same object each time, so its callers share one read position.
 */
#include "letterdove/memory_context.h"

#include <algorithm>
#include <utility>

namespace letterdove {

MemoryRequest::MemoryRequest(std::map<std::string, std::string> server_variables, std::string body)
    : server_variables_(std::move(server_variables)), body_(std::move(body)) {}

bool MemoryRequest::ServerVariable(const std::string& name, std::string& value) {
  const auto found = server_variables_.find(name);
  // An unknown name gives an empty value and still true, just like a variable set to nothing.
  value = found == server_variables_.end() ? std::string() : found->second;
  return true;
}

bool MemoryRequest::TotalBytes(int64_t& count) {
  // The whole body's size, however much has been read.
  count = static_cast<int64_t>(body_.size());
  return true;
}

bool MemoryRequest::BinaryRead(int64_t count, std::string& bytes) {
  size_t length = count > 0 ? static_cast<size_t>(count) : 0;
  // The position never passes the body's end, so the subtraction cannot wrap: of 10 bytes, reads
  // of 6 give 6, then 4, then none, still with true.
  length = std::min(length, body_.size() - read_position_);
  bytes.assign(body_, read_position_, length);
  read_position_ += length;
  return true;
}

MemoryContext::MemoryContext(std::map<std::string, std::string> server_variables,
                             std::string body)
    : request_(std::make_shared<MemoryRequest>(std::move(server_variables), std::move(body))) {}

int32_t MemoryContext::GetRequest(std::shared_ptr<Request>& object) {
  // Ownership is shared, so a request still held outlives the context.
  object = request_;
  return status::kOk;
}

// The other page objects are never used: each getter hands out a fresh, empty one.
namespace {

int32_t GiveFresh(std::shared_ptr<PageObject>& object) {
  object = std::make_shared<PageObject>();
  return status::kOk;
}

}  // namespace

int32_t MemoryContext::GetResponse(std::shared_ptr<PageObject>& object) { return GiveFresh(object); }
int32_t MemoryContext::GetServer(std::shared_ptr<PageObject>& object) { return GiveFresh(object); }
int32_t MemoryContext::GetSession(std::shared_ptr<PageObject>& object) { return GiveFresh(object); }
int32_t MemoryContext::GetApplication(std::shared_ptr<PageObject>& object) {
  return GiveFresh(object);
}

}  // namespace letterdove
