// The C ABI: activation, calls by name with bytes in and out, its error convention, and page
// contexts made of C callbacks.
#include "letterdove/c_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "component/callback_page_context.h"
#include "component/member_table.h"
#include "letterdove/results.h"

// Defined in c_api_header.c, which is compiled as C. MemberRowsAndIdentity calls it, so the test
// program links only if the header also compiles there.
extern "C" int ld_c_api_header_is_c(void);

namespace {

// `bytes` must outlive the value: string literals and named strings only.
ld_value Text(std::string_view bytes) {
  // Pointer and length travel together, so embedded NULs are kept and no terminator is needed.
  // Nothing is copied here.
  return {LD_VALUE_TEXT, 0, bytes.data(), bytes.size(), nullptr};
}

TEST(CApi, CreatesByNameOnly) {
  // Starts non-null so that the check below proves a failed create overwrites the pointer with
  // null instead of leaving it alone.
  ld_object* object = reinterpret_cast<ld_object*>(1);
  EXPECT_EQ(ld_create("Zentrovale.Mail", &object), LD_E_UNKNOWN_NAME);
  EXPECT_EQ(object, nullptr);
  EXPECT_STREQ(ld_last_error(), "no class named Zentrovale.Mail");
  EXPECT_EQ(ld_create(nullptr, &object), LD_E_INVALID_ARGUMENT);
  ASSERT_EQ(ld_create("Zentrovale.Letterdove.1", &object), LD_OK);
  // ld_can_unload takes no object: it answers for the library as a whole, and turns to 1 here only
  // after the last reference is released.
  EXPECT_EQ(ld_can_unload(), 0);
  EXPECT_EQ(ld_release(object), 0u);
  EXPECT_EQ(ld_can_unload(), 1);
}

TEST(CApi, BytesPassUnchangedBothWays) {
  ld_object* object = nullptr;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &object), LD_OK);
  // The explicit length keeps all 7 bytes; without it the string would end at the embedded NUL
  // after "a". The bytes ff and fe never occur in UTF-8, so a text conversion on either way would
  // show up.
  const std::string bytes("a\0b\xff\xfe;c", 7);
  ld_value arg = Text(bytes);
  ld_result result;
  // The put says "cc" and the get below "CC": both must reach the same property, whatever the
  // letter case.
  ASSERT_EQ(ld_invoke(object, "cc", LD_PUT, &arg, 1, &result), LD_OK) << ld_last_error();
  EXPECT_EQ(result.type, LD_VALUE_EMPTY);
  ASSERT_EQ(ld_invoke(object, "CC", LD_GET, nullptr, 0, &result), LD_OK);
  ASSERT_EQ(result.type, LD_VALUE_TEXT);
  EXPECT_EQ(std::string(result.text, result.length), bytes);
  // The terminator lies just past `length`, so a C caller can use the text as a string, but only
  // `length` tells its true size when it holds NULs.
  EXPECT_EQ(result.text[result.length], '\0');
  // Returned text belongs to the caller and goes back through ld_text_free, not through free or
  // delete.
  ld_text_free(result.text);
  ld_release(object);
}

TEST(CApi, ErrorsAreCodesWithAMessage) {
  ld_object* object = nullptr;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &object), LD_OK);
  ld_result result;
  // Each row breaks one rule. 40000 is above 32767, the most a signed 16-bit value holds, and
  // 65536 is one past the highest port. "bytes missing" claims a length of 3 with a null pointer,
  // and "wrong type" shows that the text "25" is not converted to a number.
  struct Case {
    const char* name;
    const char* member;
    int32_t kind;
    ld_value arg;
    ld_status want;
  } cases[] = {
      {"out of range", "Priority", LD_PUT, {LD_VALUE_LONG, 40000, nullptr, 0, nullptr},
       LD_E_OUT_OF_RANGE},
      {"short out of its own range", "Priority", LD_PUT,
       {LD_VALUE_SHORT, 40000, nullptr, 0, nullptr}, LD_E_OUT_OF_RANGE},
      {"beyond the 16-bit port range", "Port", LD_PUT,
       {LD_VALUE_LONG, 65536, nullptr, 0, nullptr}, LD_E_OUT_OF_RANGE},
      {"wrong type", "Port", LD_PUT, Text("25"), LD_E_ARGUMENT_TYPE},
      {"unknown value type", "Port", LD_PUT, {99, 0, nullptr, 0, nullptr}, LD_E_ARGUMENT_TYPE},
      {"bytes missing", "CC", LD_PUT, {LD_VALUE_TEXT, 0, nullptr, 3, nullptr},
       LD_E_INVALID_ARGUMENT},
      {"read-only", "ServerResponse", LD_PUT, Text("x"), LD_E_READ_ONLY},
      {"unknown kind", "CC", 7, Text("x"), LD_E_INVALID_ARGUMENT},
      {"unknown member", "Nothing", LD_GET, Text("x"), LD_E_UNKNOWN_NAME},
  };
  // One object serves all rows, so a failure must not disturb the calls after it. The result has
  // to be EMPTY after each failure, which means a caller has no text to free on an error path.
  for (const Case& c : cases) {
    EXPECT_EQ(ld_invoke(object, c.member, c.kind, &c.arg, 1, &result), c.want) << c.name;
    EXPECT_STRNE(ld_last_error(), "") << c.name;
    EXPECT_EQ(result.type, LD_VALUE_EMPTY) << c.name;
  }
  EXPECT_EQ(ld_invoke(nullptr, "CC", LD_GET, nullptr, 0, &result), LD_E_INVALID_ARGUMENT);
  // A count of 1 with no argument array must be refused before the array is read.
  EXPECT_EQ(ld_invoke(object, "CC", LD_GET, nullptr, 1, &result), LD_E_INVALID_ARGUMENT);
  EXPECT_EQ(ld_invoke(object, "Port", LD_GET, nullptr, 0, &result), LD_OK);
  // 25 is the port of a fresh object, so neither the 65536 nor any of the wrongly typed values was
  // stored.
  EXPECT_EQ(result.integer, 25) << "the failed puts changed nothing";
  ld_release(object);
}

TEST(CApi, PortTakesTheTcpPortAndKeepsItsSixteenBits) {
  ld_object* object = nullptr;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &object), LD_OK);
  ld_result result;
  // The values surround the signed 16-bit limit: 32767 is the last that fits a signed short, 32768
  // the first that does not.
  for (int32_t port : {0, 25, 32767, 32768, 40025, 65535}) {
    const ld_value arg{LD_VALUE_LONG, port, nullptr, 0, nullptr};
    ASSERT_EQ(ld_invoke(object, "Port", LD_PUT, &arg, 1, &result), LD_OK) << port;
    ASSERT_EQ(ld_invoke(object, "Port", LD_GET, nullptr, 0, &result), LD_OK) << port;
    // The cast compares the low 16 bits only. Port 40025 read as a signed short is 40025 - 65536 =
    // -25511, and casting that to uint16_t gives 40025 again.
    EXPECT_EQ(static_cast<uint16_t>(result.integer), port) << port;
  }
  ld_release(object);
}

TEST(CApi, NamesItsVersionItsConstantsAndEveryResult) {
  EXPECT_EQ(ld_abi_version(), LD_ABI_VERSION);
  int32_t value = -1;
  // Constants can be looked up by name at run time, so a binding that cannot read the C header can
  // compare its own numbers with the library's.
  EXPECT_EQ(ld_abi_constant("LD_E_FAILED", &value), LD_OK);
  EXPECT_EQ(value, LD_E_FAILED);
  EXPECT_EQ(ld_abi_constant("LD_VALUE_CONTEXT", &value), LD_OK);
  EXPECT_EQ(value, LD_VALUE_CONTEXT);
  EXPECT_EQ(ld_abi_constant("LD_NOTHING", &value), LD_E_UNKNOWN_NAME);
  EXPECT_EQ(std::string_view(ld_last_error()), "no constant named LD_NOTHING");
  EXPECT_EQ(ld_abi_constant(nullptr, &value), LD_E_INVALID_ARGUMENT);

  // The number is a member's return value, not an ld_status, and the same number may mean
  // different things for different members. The text must equal what the C++ side's Describe gives
  // for the matching enum value.
  EXPECT_EQ(std::string_view(ld_describe_result("SendMail", 3)),
            letterdove::Describe(letterdove::SendMailResult::kNoConnection));
  // Lower case on purpose: this lookup ignores letter case too.
  EXPECT_EQ(std::string_view(ld_describe_result("delheader", 11)),
            letterdove::Describe(letterdove::HeaderResult::kNotRemoved));
  // An unknown number, a member without described results and a null name each give an empty
  // string, never null, so the answer can be printed unchecked.
  EXPECT_EQ(std::string_view(ld_describe_result("SendMail", 9)), "");
  EXPECT_EQ(std::string_view(ld_describe_result("GetValue", 0)), "");
  EXPECT_EQ(std::string_view(ld_describe_result(nullptr, 0)), "");
}

TEST(CApi, MemberRowsAndIdentity) {
  EXPECT_EQ(ld_c_api_header_is_c(), 1);
  ASSERT_EQ(ld_member_count(), static_cast<int>(letterdove::component::kMemberCount));
  ld_member_info row;
  // Rows count from 0 in the member table's order, which puts SendMail third, after the two page
  // hooks.
  ASSERT_EQ(ld_member(2, &row), LD_OK);
  EXPECT_STREQ(row.name, "SendMail");
  EXPECT_EQ(row.param_count, 10);
  ld_param_info param;
  // SendMail's 10 parameters have the indexes 0 to 9. The return value is listed as the last of
  // them, marked LD_OUT_RETVAL.
  ASSERT_EQ(ld_member_param(2, 9, &param), LD_OK);
  EXPECT_STREQ(param.name, "RetVal");
  EXPECT_EQ(param.type, LD_PARAM_INT);
  EXPECT_EQ(param.direction, LD_OUT_RETVAL);
  // The count itself is the first index out of range, and -1 checks the lower end; both must be
  // refused, not wrapped or clamped.
  EXPECT_EQ(ld_member(ld_member_count(), &row), LD_E_INVALID_ARGUMENT);
  EXPECT_EQ(ld_member(-1, &row), LD_E_INVALID_ARGUMENT);
  EXPECT_EQ(ld_member_param(2, 10, &param), LD_E_INVALID_ARGUMENT);
  ld_library_info info;
  ld_library(&info);
  EXPECT_STREQ(info.class_help, "Letterdove Class");
  EXPECT_STREQ(info.component_version, "1.2");
}

// A request held in memory, served through the C callbacks.
struct FakeRequest {
  std::map<std::string, std::string> variables;
  std::string body;
  // How much of `body` has been handed out. It only moves forward, so a FakeRequest serves its
  // body once.
  size_t read = 0;
  size_t extra = 0;  // bytes answered beyond what was asked

  // The callbacks are static because the C struct holds plain function pointers; `self` brings the
  // object back. The name comes with a length, so it is not read as a NUL-terminated string. 0
  // means no such variable.
  static int Variable(void* self, const char* name, size_t length, ld_buffer* value) {
    auto& vars = static_cast<FakeRequest*>(self)->variables;
    auto found = vars.find(std::string(name, length));
    if (found == vars.end()) return 0;
    return ld_buffer_set(value, found->second.data(), found->second.size()) == LD_OK ? 1 : 0;
  }
  static int Total(void* self, int64_t* count) {
    *count = static_cast<int64_t>(static_cast<FakeRequest*>(self)->body.size());
    return 1;
  }
  static int Read(void* self, int64_t count, ld_buffer* bytes) {
    auto* request = static_cast<FakeRequest*>(self);
    // Never more than is left, so the end of the body shows as an answer of 0 bytes with a return
    // of 1. With `extra` above 0 the callback deliberately answers more than `count`.
    const size_t n = std::min(static_cast<size_t>(count) + request->extra,
                              request->body.size() - request->read);
    ld_buffer_set(bytes, request->body.data() + request->read, n);
    request->read += n;
    return 1;
  }
  // The context holds `this` unowned, so the FakeRequest must outlive every use of it.
  // `response_status` is what the context reports when the response object is asked for.
  ld_page_context Context(int32_t response_status = 0) {
    return {this, Variable, Total, Read, {0, response_status, 0, 0, 0}};
  }
};

TEST(CallbackPageContext, ServesTheRequestThroughTheCallbacks) {
  // 250 + 3 = 253 bytes, deliberately no multiple of the 100 read at a time below, and the
  // distinct ending shows a lost or repeated tail.
  FakeRequest fake{{{"REQUEST_METHOD", "POST"}}, std::string(250, 'b') + "end"};
  letterdove::component::CallbackPageContext context(fake.Context());
  std::shared_ptr<letterdove::Request> request;
  ASSERT_EQ(context.GetRequest(request), letterdove::status::kOk);
  ASSERT_NE(request, nullptr);
  std::string value;
  EXPECT_TRUE(request->ServerVariable("REQUEST_METHOD", value));
  EXPECT_EQ(value, "POST");
  EXPECT_FALSE(request->ServerVariable("CONTENT_TYPE", value));
  int64_t total = 0;
  EXPECT_TRUE(request->TotalBytes(total));
  EXPECT_EQ(total, 253);
  std::string body, chunk;
  // The chunks are 100, 100 and 53 bytes, then an empty one ends the loop. An empty chunk with a
  // true return is the end of the body, not an error.
  while (request->BinaryRead(100, chunk) && !chunk.empty()) {
    EXPECT_LE(chunk.size(), 100u);
    body += chunk;
  }
  EXPECT_EQ(body, fake.body);

  std::shared_ptr<letterdove::PageObject> response;
  // Only the response's status is a failure here. The server object must still be handed out, so
  // one failing object does not spoil the others.
  letterdove::component::CallbackPageContext failing(fake.Context(letterdove::status::kFail));
  EXPECT_EQ(failing.GetResponse(response), letterdove::status::kFail);
  EXPECT_EQ(response, nullptr);
  std::shared_ptr<letterdove::PageObject> server;
  EXPECT_EQ(failing.GetServer(server), letterdove::status::kOk);
  EXPECT_NE(server, nullptr);
}

TEST(CallbackPageContext, AnAnswerLongerThanAskedIsAFailure) {
  FakeRequest fake{{}, std::string(50, 'b')};
  // Asked for 10 bytes, the callback answers 11. Cutting the surplus would silently lose body
  // bytes, because the callback has already moved past them.
  fake.extra = 1;
  letterdove::component::CallbackPageContext context(fake.Context());
  std::shared_ptr<letterdove::Request> request;
  ASSERT_EQ(context.GetRequest(request), letterdove::status::kOk);
  std::string chunk;
  EXPECT_FALSE(request->BinaryRead(10, chunk));
}

TEST(CApi, APageContextReachesOnStartPage) {
  FakeRequest fake{{{"REQUEST_METHOD", "GET"}}, ""};
  const ld_page_context context = fake.Context();
  ld_object* object = nullptr;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &object), LD_OK);
  // The value carries only the context's address, so `context` has to stay in place while the call
  // runs.
  ld_value arg = {LD_VALUE_CONTEXT, 0, nullptr, 0, &context};
  ld_result result;
  const ld_status status = ld_invoke(object, "OnStartPage", LD_METHOD, &arg, 1, &result);
  ASSERT_EQ(status, LD_OK) << ld_last_error();
  EXPECT_EQ(result.integer, 0) << "a GET page starts without an upload";
  ld_release(object);
}

// A context with a body descriptor: the body comes from the descriptor, never through the read
// callback (which fails here), and no byte past the reported length is taken.
TEST(CApi, ABodyContextHandsOverItsDescriptor) {
  // 14 bytes. The escaped "&" in the second value also shows that the body is split before it is
  // decoded.
  const std::string body = "a=1&note=a%26b";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // 14 bytes of body and the 8 of "&after=x" fit in the pipe's buffer, so the write does not block
  // with no reader yet. Closing the write end afterwards turns a read too many into an end of file
  // instead of a hang.
  ASSERT_EQ(::write(pipe_ends[1], (body + "&after=x").data(), body.size() + 8),
            static_cast<ssize_t>(body.size() + 8));
  ::close(pipe_ends[1]);
  struct Described : FakeRequest {
    int descriptor = -1;
    static int Descriptor(void* self, int* descriptor) {
      *descriptor = static_cast<Described*>(self)->descriptor;
      return 1;
    }
    static int NoRead(void*, int64_t, ld_buffer*) { return 0; }
  } fake;
  fake.variables = {{"REQUEST_METHOD", "POST"},
                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
  fake.body = body;
  fake.descriptor = pipe_ends[0];
  // The struct begins with an ordinary context as `base` and adds the descriptor callback. The
  // LD_VALUE_BODY_CONTEXT type below tells the library that the address of `base` leads to this
  // larger struct.
  ld_page_context_with_body context = {fake.Context(), Described::Descriptor};
  context.base.binary_read = Described::NoRead;
  ld_object* object = nullptr;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &object), LD_OK);
  ld_value arg = {LD_VALUE_BODY_CONTEXT, 0, nullptr, 0, &context.base};
  ld_result result;
  ASSERT_EQ(ld_invoke(object, "OnStartPage", LD_METHOD, &arg, 1, &result), LD_OK);
  ld_value name = {LD_VALUE_TEXT, 0, "note", 4, nullptr};
  ASSERT_EQ(ld_invoke(object, "GetValue", LD_METHOD, &name, 1, &result), LD_OK);
  EXPECT_STREQ(result.text, "a&b");
  ld_text_free(result.text);
  // Zeroed and larger than the 8 bytes expected, so what is read is NUL-terminated for the string
  // comparison.
  char rest[16] = {};
  // Exactly the surplus is left: the library stopped at the reported 14 bytes and left the
  // descriptor open for its owner to close.
  EXPECT_EQ(::read(pipe_ends[0], rest, sizeof rest), 8);
  EXPECT_STREQ(rest, "&after=x");
  ::close(pipe_ends[0]);
  ld_release(object);
}

// A read callback that calls back into the instance reading it: refused with LD_E_BUSY, and
// the running intake goes on unharmed.
TEST(CApi, ACallFromACallbackIntoTheSameInstanceIsBusy) {
  struct Reentering : FakeRequest {
    ld_object* object = nullptr;
    std::vector<ld_status> statuses;
    // Runs inside OnStartPage, while the library is still reading the body. The statuses are
    // collected and checked after the call, and the body is then served as usual.
    static int ReadAndCallBack(void* self, int64_t count, ld_buffer* bytes) {
      auto* request = static_cast<Reentering*>(self);
      ld_result result;
      request->statuses.push_back(
          ld_invoke(request->object, "OnEndPage", LD_METHOD, nullptr, 0, &result));
      // The count is 2 here, the test's reference and the running call's, so the release must
      // answer 1. The ld_add_ref after it gives the test its reference back; without it the object
      // would be gone when OnStartPage returns.
      request->statuses.push_back(ld_release(request->object) == 1 ? LD_OK : LD_E_FAILED);
      ld_add_ref(request->object);
      return Read(self, count, bytes);
    }
  };
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b--\r\n";
  Reentering fake;
  fake.variables = {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data; boundary=b"}};
  fake.body = body;
  ASSERT_EQ(ld_create("Zentrovale.Letterdove", &fake.object), LD_OK);
  ld_page_context context = fake.Context();
  context.binary_read = Reentering::ReadAndCallBack;
  ld_value arg = {LD_VALUE_CONTEXT, 0, nullptr, 0, &context};
  ld_result result;
  ASSERT_EQ(ld_invoke(fake.object, "OnStartPage", LD_METHOD, &arg, 1, &result), LD_OK);
  // The release inside the call left a count of 1: the running call held a reference of its own.
  EXPECT_EQ(fake.statuses, (std::vector<ld_status>{LD_E_BUSY, LD_OK}));
  // The refusal's message is still there although the outer call has since returned LD_OK, so a
  // success does not clear it.
  EXPECT_NE(std::string(ld_last_error()).find("another call"), std::string::npos);
  ld_value name = {LD_VALUE_TEXT, 0, "a", 1, nullptr};
  ASSERT_EQ(ld_invoke(fake.object, "GetValue", LD_METHOD, &name, 1, &result), LD_OK);
  EXPECT_STREQ(result.text, "x");
  ld_text_free(result.text);
  // Reaching 0 proves that the release and add-ref inside the callback balanced and that the call
  // dropped its own reference.
  EXPECT_EQ(ld_release(fake.object), 0u);
}

}  // namespace
