// OnStartPage and OnEndPage: binding the page objects, reading the body through a spool file.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "component/mail_engine.h"
#include "letterdove/cgi_context.h"
#include "letterdove/memory_context.h"
#include "upload/upload_page.h"
#include "support/engine_access.h"

namespace letterdove {
namespace {

using testing::FieldPart;
using testing::FilePart;
using testing::FormDataType;
using testing::MultipartBody;

const std::string kType = FormDataType("XyZ");

std::string FileOf(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// A POST of `body` with the content type kType.
std::unique_ptr<testing::ScriptedContext> PostContext(std::string body) {
  return std::make_unique<testing::ScriptedContext>(
      std::map<std::string, std::string>{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kType}},
      std::move(body));
}

// The size of the file in a body of BodyOfSize(size).
size_t FileSizeIn(size_t size) {
  return size - MultipartBody("XyZ", {FilePart("f", "big.bin", "")}).size();
}

// A body of exactly `size` bytes with one file field "f".
std::string BodyOfSize(size_t size) {
  return MultipartBody("XyZ", {FilePart("f", "big.bin", FileOf(FileSizeIn(size)))});
}

TEST(RequestIntake, OnlyPostWithABodyIsRead) {
  struct Case {
    const char* title;
    const char* method;
    std::string body;
    bool read;
  } cases[] = {
      {"GET", "GET", MultipartBody("XyZ", {FieldPart("a", "x")}), false},
      {"lower-case post", "post", MultipartBody("XyZ", {FieldPart("a", "x")}), true},
      {"zero bytes", "POST", "", false},
  };
  for (const Case& c : cases) {
    testing::UploadPage page;
    ASSERT_EQ(page.Post(kType, c.body, c.method), status::kOk) << c.title;
    EXPECT_EQ(page.ld.GetValue("a"), c.read ? "x" : "") << c.title;
    EXPECT_EQ(page.ld.GetFileSize("a"), -1) << c.title;
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.NoUpload, c.read ? 0 : 1) << c.title;
    EXPECT_EQ(page.Context().RequestObject().ReadsAsked().empty(), !c.read) << c.title;
    EXPECT_TRUE(page.SpoolFiles().empty()) << c.title;
  }
}

TEST(RequestIntake, SpoolFileTakesTheFirstFreeNumberAndGoes) {
  testing::UploadPage page;
  testing::WriteFile(page.OwnFolder() + "/upload01.txt", "one");
  testing::WriteFile(page.OwnFolder() + "/upload02.txt", "two");
  std::vector<std::string> during;
  const std::string body = BodyOfSize(250000);
  auto context = PostContext(body);
  context->RequestObject().WhenReading([&] { during = page.SpoolFiles(); });
  ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);

  std::sort(during.begin(), during.end());
  EXPECT_EQ(during, (std::vector<std::string>{"upload01.txt", "upload02.txt", "upload03.txt"}));
  EXPECT_EQ(context->RequestObject().ReadsAsked(), (std::vector<int64_t>{100000, 100000, 50000}));
  EXPECT_EQ(testing::ReadFile(page.OwnFolder() + "/upload01.txt"), "one");
  EXPECT_EQ(testing::ReadFile(page.OwnFolder() + "/upload02.txt"), "two");
  EXPECT_FALSE(std::filesystem::exists(page.OwnFolder() + "/upload03.txt"));
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.RequestBodySize, 250000u);
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
}

TEST(RequestIntake, ShortReadsAreAskedAgainAndAnEmptyReadEndsTheBody) {
  const std::string body = BodyOfSize(250000);
  {
    testing::UploadPage page;
    auto context = PostContext(body);
    context->RequestObject().LimitReads(7777);
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);
    const auto& asked = context->RequestObject().ReadsAsked();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1], 100000) << "the rest is asked for after a short read";
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
    EXPECT_EQ(page.ld.GetFileSize("f"), static_cast<int32_t>(FileSizeIn(250000)));
  }
  {
    testing::UploadPage page;
    auto context = PostContext(MultipartBody("XyZ", {FieldPart("a", "x")}));
    context->RequestObject().ReportTotalBytes(500000);  // the client went away early
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);
    EXPECT_EQ(page.ld.GetValue("a"), "x");
    EXPECT_EQ(context->RequestObject().ReadsAsked().size(), 2u);
    EXPECT_TRUE(page.SpoolFiles().empty());
  }
}

// A read that fails, by its result or by throwing: the page still starts, with nothing held.
TEST(RequestIntake, AFailingReadLeavesNothingBehind) {
  for (const bool throws : {false, true}) {
    testing::UploadPage page;
    auto context = PostContext(BodyOfSize(250000));
    testing::ScriptedRequest& request = context->RequestObject();
    if (throws) {
      request.WhenReading([&] {
        if (request.ReadsAsked().size() == 2) throw std::runtime_error("connection reset");
      });
    } else {
      request.FailRead(2);
    }
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk) << "throws " << throws;
    EXPECT_EQ(context->ObjectsHeld(), 5u) << "throws " << throws;
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.RequestBody, nullptr) << "throws " << throws;
    EXPECT_TRUE(testing::EngineOf(page.ld).Upload.Entries.empty()) << "throws " << throws;
    EXPECT_EQ(page.ld.GetFileSize("f"), -1) << "throws " << throws;
    EXPECT_TRUE(page.SpoolFiles().empty()) << "throws " << throws;
    EXPECT_EQ(page.ld.OnEndPage(), status::kOk) << "throws " << throws;
  }
}

TEST(RequestIntake, AFailingObjectReleasesTheOnesTakenBefore) {
  testing::UploadPage page;
  testing::ScriptedContext context({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kType}},
                        MultipartBody("XyZ", {FieldPart("a", "x")}));
  constexpr int32_t kSessionGone = static_cast<int32_t>(0x80070005u);
  context.FailGetter(4, kSessionGone);
  EXPECT_EQ(page.ld.OnStartPage(&context), kSessionGone);
  EXPECT_EQ(context.GettersCalled(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(context.ObjectsHeld(), 0u) << "Request, Response and Server are released again";
  EXPECT_TRUE(context.RequestObject().ReadsAsked().empty()) << "no request read";
  EXPECT_EQ(page.ld.GetValue("a"), "");
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
  EXPECT_EQ(page.ld.OnStartPage(nullptr), status::kPointer);
}

TEST(RequestIntake, OnEndPageReleasesOnceAndAgainFindsNothing) {
  testing::UploadPage page;
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk) << "without OnStartPage";
  ASSERT_EQ(page.Post(kType, MultipartBody("XyZ", {FieldPart("a", "x")})), status::kOk);
  EXPECT_EQ(page.Context().ObjectsHeld(), 5u);
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
  EXPECT_EQ(page.Context().ObjectsHeld(), 0u);
  EXPECT_EQ(page.ld.GetValue("a"), "");
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.NoUpload, 1);
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
}

TEST(RequestIntake, ASecondIntakeReleasesTheFirst) {
  testing::UploadPage page;
  ASSERT_EQ(page.Post(kType, MultipartBody("XyZ", {FieldPart("a", "first")})), status::kOk);
  ASSERT_EQ(page.Post(kType, MultipartBody("XyZ", {FieldPart("a", "second")})), status::kOk);
  EXPECT_EQ(page.ld.GetValue("a"), "second");
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.Entries.size(), 1u);
}

// The public in-memory context, as a program that receives requests by other means uses it.
TEST(MemoryContext, HandsTheWholeRequestToOnStartPage) {
  testing::UploadPage page;
  const std::string body = MultipartBody("XyZ", {FieldPart("a", "x"), FilePart("f", "p.bin", "data")});
  MemoryContext context({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kType}}, body);
  EXPECT_EQ(page.ld.OnStartPage(&context), status::kOk);
  EXPECT_EQ(page.ld.GetValue("a"), "x");
  EXPECT_EQ(page.ld.GetFileSize("f"), 4);
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
}

// The CGI context over a stream that delivers the body in pieces, as a web server's does. The
// writer sends with MSG_NOSIGNAL and its end is closed before it is joined: an intake that stops
// reading early makes the test fail, never hang on a writer that waits for a reader.
TEST(CgiContext, ReadsTheEnvironmentAndTheWholeBodyFromItsInput) {
  testing::UploadPage page;
  const std::string body = MultipartBody("XyZ", {FieldPart("a", "x"), FilePart("f", "p.bin",
                                                                               FileOf(300000))});
  testing::ScopedEnvironment method("REQUEST_METHOD", "POST");
  testing::ScopedEnvironment type("CONTENT_TYPE", kType);
  testing::ScopedEnvironment length("CONTENT_LENGTH", std::to_string(body.size()));
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < body.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, body.size() - at);
      if (::send(ends[1], body.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    }
    ::shutdown(ends[1], SHUT_WR);
  });
  CgiContext context(ends[0]);
  EXPECT_EQ(page.ld.OnStartPage(&context), status::kOk);
  ::close(ends[0]);  // what was not read by now never will be: the writer's sends fail
  writer.join();
  ::close(ends[1]);
  EXPECT_EQ(page.ld.GetValue("a"), "x");
  EXPECT_EQ(page.ld.GetFileSize("f"), 300000);
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
}

TEST(CgiContext, ContentLengthMustBeACount) {
  struct Case {
    const char* value;
    bool ok;
    int64_t want;
  } cases[] = {{"", true, 0}, {"42", true, 42}, {"4x", false, 0}, {"-1", false, 0}};
  for (const Case& c : cases) {
    testing::ScopedEnvironment length("CONTENT_LENGTH", c.value);
    CgiRequest request;
    int64_t count = 0;
    EXPECT_EQ(request.TotalBytes(count), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(count, c.want) << c.value;
    }
  }
}

}  // namespace
}  // namespace letterdove
