// The page objects a host hands to OnStartPage: a scripting context that gives out the
// page's five objects (Request, Response, Server, Session, Application) in that order, any of
// which may fail. Only Request is used: a server variable by name, the total byte count of the
// body, and a binary read of up to N bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "letterdove/export.h"

namespace letterdove {

// Status codes of the page hooks, with the values hosts of automation components know.
namespace status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);     // null argument
inline constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u); // not a context
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);        // unspecified
}  // namespace status

// One of the page's objects. The component holds a reference from OnStartPage to OnEndPage.
class LETTERDOVE_API PageObject {
 public:
  virtual ~PageObject();
};

// What TotalBytes answers for a body whose length the host does not know (a chunked request):
// the body is then read to its end, within MaxRequestBytes.
inline constexpr int64_t kUnknownBodyLength = -1;

// The request the page answers.
class LETTERDOVE_API Request : public PageObject {
 public:
  // The value of a server variable such as REQUEST_METHOD; false when the host cannot give it.
  virtual bool ServerVariable(const std::string& name, std::string& value) = 0;
  // The number of body bytes the host reports, or kUnknownBodyLength; false on failure.
  virtual bool TotalBytes(int64_t& count) = 0;
  // Reads up to `count` body bytes into `bytes` (replacing its content). Returns false on a
  // failure; an empty `bytes` with true means the body ended early.
  virtual bool BinaryRead(int64_t count, std::string& bytes) = 0;
  // A descriptor the body can be read from directly, in place of BinaryRead (a pipe, a file or
  // a socket positioned at the body's start), so that it reaches the spool without a copy
  // through the process; -1 (the default) when there is none.
  virtual int BodyDescriptor() { return -1; }
};

// Hands out the five page objects. Each getter returns a status (status::kOk on success) and
// fills `object` only on success.
class LETTERDOVE_API ScriptingContext {
 public:
  virtual ~ScriptingContext();
  virtual int32_t GetRequest(std::shared_ptr<Request>& object) = 0;
  virtual int32_t GetResponse(std::shared_ptr<PageObject>& object) = 0;
  virtual int32_t GetServer(std::shared_ptr<PageObject>& object) = 0;
  virtual int32_t GetSession(std::shared_ptr<PageObject>& object) = 0;
  virtual int32_t GetApplication(std::shared_ptr<PageObject>& object) = 0;
};

}  // namespace letterdove
