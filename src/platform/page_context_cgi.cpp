#include "letterdove/cgi_context.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>

namespace letterdove {

bool CgiRequest::ServerVariable(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  value = found == nullptr ? std::string() : std::string(found);
  return true;
}

bool CgiRequest::TotalBytes(int64_t& count) {
  const char* length = std::getenv("CONTENT_LENGTH");
  if (length == nullptr || *length == '\0') {
    count = 0;
    return true;
  }
  const char* end = length;
  while (*end != '\0') ++end;
  int64_t parsed = 0;
  const auto [stop, error] = std::from_chars(length, end, parsed);
  if (error != std::errc() || stop != end || parsed < 0) return false;
  count = parsed;
  return true;
}

bool CgiRequest::BinaryRead(int64_t count, std::string& bytes) {
  bytes.clear();
  if (count <= 0) return true;
  // One read only: what a pipe or socket has at hand is handed back, the caller asks again.
  constexpr int64_t kLargestRead = int64_t{1} << 30;
  bytes.resize(static_cast<size_t>(std::min(count, kLargestRead)));
  ssize_t got;
  do {
    got = ::read(input_, bytes.data(), bytes.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    bytes.clear();
    return false;
  }
  bytes.resize(static_cast<size_t>(got));
  return true;
}

int32_t CgiContext::GetRequest(std::shared_ptr<Request>& object) {
  object = request_;
  return status::kOk;
}

namespace {

// CGI has no response, server, session or application objects of its own; empty stand-ins
// keep the page binding uniform.
int32_t GiveStandIn(std::shared_ptr<PageObject>& object) {
  object = std::make_shared<PageObject>();
  return status::kOk;
}

}  // namespace

int32_t CgiContext::GetResponse(std::shared_ptr<PageObject>& object) { return GiveStandIn(object); }
int32_t CgiContext::GetServer(std::shared_ptr<PageObject>& object) { return GiveStandIn(object); }
int32_t CgiContext::GetSession(std::shared_ptr<PageObject>& object) { return GiveStandIn(object); }
int32_t CgiContext::GetApplication(std::shared_ptr<PageObject>& object) {
  return GiveStandIn(object);
}

}  // namespace letterdove
