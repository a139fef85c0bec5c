/*
 * Wraps an in-memory request and hands it out through numbered getters, recording what is asked
 * and bending the answers where a test has set a knob. A read passes through the recorder, the
 * hook, the failure check and the limit before it reaches the wrapped request. Every getter goes
 * through Give, which keeps only weak pointers, so ObjectsHeld can tell what the caller still
 * holds.
 */
#include "support/scripted_context.h"

#include <algorithm>

namespace letterdove::testing {

ScriptedRequest::ScriptedRequest(std::map<std::string, std::string> server_variables,
                                 std::string body)
    : request_(std::move(server_variables), std::move(body)) {}

bool ScriptedRequest::ServerVariable(const std::string& name, std::string& value) {
  return request_.ServerVariable(name, value);
}

bool ScriptedRequest::TotalBytes(int64_t& count) {
  if (unknown_length_) {
    count = kUnknownBodyLength;
    return true;
  }
  // An unknown length has already won over a reported total here; a negative total fails and
  // leaves count untouched.
  if (!has_reported_total_) return request_.TotalBytes(count);
  if (reported_total_ < 0) return false;
  count = reported_total_;
  return true;
}

bool ScriptedRequest::BinaryRead(int64_t count, std::string& bytes) {
  reads_asked_.push_back(count);
  if (when_reading_) when_reading_();
  // The count is recorded before this check, so the size is the number of the current read, and a
  // failing read is still listed.
  if (failing_read_ != 0 && static_cast<int>(reads_asked_.size()) == failing_read_) return false;
  if (read_limit_ != 0 && count > 0) count = std::min(count, static_cast<int64_t>(read_limit_));
  if (!request_.BinaryRead(count, bytes)) return false;
  // A read that yields nothing stays empty, so the extra bytes cannot hide the end of the body.
  if (!bytes.empty()) bytes += extra_;
  return true;
}

ScriptedContext::ScriptedContext(std::map<std::string, std::string> server_variables,
                                 std::string body)
    : request_(std::make_shared<ScriptedRequest>(std::move(server_variables), std::move(body))) {}

int32_t ScriptedContext::GetRequest(std::shared_ptr<Request>& object) {
  std::shared_ptr<PageObject> given;
  // This placeholder dies on return, so its weak pointer expires and the request is not counted
  // twice.
  const int32_t result = Give(1, given);
  if (result == status::kOk) object = request_;
  return result;
}

int32_t ScriptedContext::GetResponse(std::shared_ptr<PageObject>& object) {
  return Give(2, object);
}
int32_t ScriptedContext::GetServer(std::shared_ptr<PageObject>& object) { return Give(3, object); }
int32_t ScriptedContext::GetSession(std::shared_ptr<PageObject>& object) {
  return Give(4, object);
}
int32_t ScriptedContext::GetApplication(std::shared_ptr<PageObject>& object) {
  return Give(5, object);
}

int32_t ScriptedContext::Give(int position, std::shared_ptr<PageObject>& object) {
  getters_called_.push_back(position);
  if (position == failing_getter_) return failure_;
  object = std::make_shared<PageObject>();
  given_.push_back(object);
  return status::kOk;
}

size_t ScriptedContext::ObjectsHeld() const {
  // The context owns one reference itself; further ones count as a single held object.
  size_t held = request_.use_count() > 1 ? 1 : 0;
  for (const auto& object : given_) held += object.expired() ? 0 : 1;
  return held;
}

}  // namespace letterdove::testing
