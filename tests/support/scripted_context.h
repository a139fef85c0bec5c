// A page context for tests: given server variables and a body, it answers as a web server would,
// and it can be told to misbehave (a getter that fails, reads cut short or failing, a reported
// length that differs from the body) and tells what was asked of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "letterdove/memory_context.h"
#include "letterdove/page_context.h"

namespace letterdove::testing {

// The in-memory request, with knobs. A server variable that was not given answers an empty
// text.
class ScriptedRequest final : public Request {
 public:
  ScriptedRequest(std::map<std::string, std::string> server_variables, std::string body);

  bool ServerVariable(const std::string& name, std::string& value) override;
  bool TotalBytes(int64_t& count) override;
  bool BinaryRead(int64_t count, std::string& bytes) override;

  // TotalBytes answers `count` instead of the body's size (negative: TotalBytes fails).
  void ReportTotalBytes(int64_t count) { reported_total_ = count; has_reported_total_ = true; }
  // TotalBytes answers kUnknownBodyLength: the body is read to its end.
  void ReportUnknownLength() { unknown_length_ = true; }
  // Every read hands back at most `most` bytes (0: no limit).
  void LimitReads(size_t most) { read_limit_ = most; }
  // Every read answers `extra` after the bytes asked for: a Request that answers too much.
  void AnswerExtra(std::string extra) { extra_ = std::move(extra); }
  // The read with this number (from 1) fails; 0: none fails.
  void FailRead(int number) { failing_read_ = number; }
  // Runs `hook` at the start of every read (to look at the world while the intake runs).
  void WhenReading(std::function<void()> hook) { when_reading_ = std::move(hook); }

  // The counts asked of BinaryRead so far, in order.
  const std::vector<int64_t>& ReadsAsked() const { return reads_asked_; }

 private:
  MemoryRequest request_;
  int64_t reported_total_ = 0;
  bool has_reported_total_ = false;
  bool unknown_length_ = false;
  size_t read_limit_ = 0;
  int failing_read_ = 0;
  std::vector<int64_t> reads_asked_;
  std::string extra_;
  std::function<void()> when_reading_;
};

class ScriptedContext final : public ScriptingContext {
 public:
  ScriptedContext(std::map<std::string, std::string> server_variables, std::string body);

  // The getter at `position` (1 Request, 2 Response, 3 Server, 4 Session, 5 Application)
  // answers `failure` instead of its object.
  void FailGetter(int position, int32_t failure) {
    failing_getter_ = position;
    failure_ = failure;
  }
  // The getters called so far, by position, in order.
  const std::vector<int>& GettersCalled() const { return getters_called_; }
  // How many of the objects handed out are still held by someone other than this context.
  size_t ObjectsHeld() const;

  ScriptedRequest& RequestObject() { return *request_; }

  int32_t GetRequest(std::shared_ptr<Request>& object) override;
  int32_t GetResponse(std::shared_ptr<PageObject>& object) override;
  int32_t GetServer(std::shared_ptr<PageObject>& object) override;
  int32_t GetSession(std::shared_ptr<PageObject>& object) override;
  int32_t GetApplication(std::shared_ptr<PageObject>& object) override;

 private:
  int32_t Give(int position, std::shared_ptr<PageObject>& object);

  std::shared_ptr<ScriptedRequest> request_;
  int failing_getter_ = 0;
  int32_t failure_ = status::kFail;
  std::vector<int> getters_called_;
  std::vector<std::weak_ptr<PageObject>> given_;
};

}  // namespace letterdove::testing
