// OnStartPage and OnEndPage: binding the page objects, reading the body through the unnamed spool.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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
  // Neighbouring bytes differ by 7 or 8 modulo 256, so "--" never occurs and the file cannot hold
  // a delimiter. Adding i / 251 breaks the period of 256: byte 0 is 0 but byte 256 is 1. A piece
  // lost or put in the wrong place therefore shows when bodies are compared.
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
  // Takes off what the multipart frame costs, measured on the same part without content. `size`
  // must be at least that large, or the unsigned subtraction wraps to a huge number.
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
    // NoUpload is 1 when there is no form to query and 0 when the body was taken in.
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.NoUpload, c.read ? 0 : 1) << c.title;
    // For a request that is not taken in, the body must not even be asked for; an empty answer
    // from the queries alone would not show that.
    EXPECT_EQ(page.Context().RequestObject().ReadsAsked().empty(), !c.read) << c.title;
    EXPECT_TRUE(page.SpoolFiles().empty()) << c.title;
  }
}

// The spool never has a name in the folder: planted names are neither touched nor in the
// way, and nothing is there to read while the body comes in.
TEST(RequestIntake, TheSpoolHasNoNameAndThePlantedNamesStayAsTheyAre) {
  testing::UploadPage page;
  testing::WriteFile(page.OwnFolder() + "/upload01.txt", "one");
  // A link to a file elsewhere: a spool opened by this name would follow it out of the folder.
  std::filesystem::create_symlink("/etc/passwd", page.OwnFolder() + "/upload02.txt");
  std::vector<std::string> during;
  const std::string body = BodyOfSize(250000);
  auto context = PostContext(body);
  // The hook runs during the reads, when a spool with a name would be visible. Each run replaces
  // the listing, so `during` holds the last one.
  context->RequestObject().WhenReading([&] { during = page.SpoolFiles(); });
  ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);

  // A directory lists its names in no fixed order.
  std::sort(during.begin(), during.end());
  EXPECT_EQ(during, (std::vector<std::string>{"upload01.txt", "upload02.txt"}));
  // The body is asked for in pieces of at most 100000 bytes, and the last request names just the
  // rest: 250000 - 200000 = 50000. Nothing is asked for beyond the reported length.
  EXPECT_EQ(context->RequestObject().ReadsAsked(), (std::vector<int64_t>{100000, 100000, 50000}));
  EXPECT_EQ(testing::ReadFile(page.OwnFolder() + "/upload01.txt"), "one");
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
  EXPECT_EQ(page.ld.get_UploadStatus(), 0);
}

TEST(RequestIntake, ShortReadsAreAskedAgainAndAnEmptyReadEndsTheBody) {
  const std::string body = BodyOfSize(250000);
  {
    testing::UploadPage page;
    auto context = PostContext(body);
    // Each read now answers at most 7777 bytes, however many were asked for.
    context->RequestObject().LimitReads(7777);
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);
    const auto& asked = context->RequestObject().ReadsAsked();
    ASSERT_GE(asked.size(), 2u);
    // After the first read 250000 - 7777 = 242223 bytes are open, still more than one piece, so
    // the second request is for a full 100000 again.
    EXPECT_EQ(asked[1], 100000) << "the rest is asked for after a short read";
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
    EXPECT_EQ(page.ld.GetFileSize("f"), static_cast<int32_t>(FileSizeIn(250000)));
  }
  {
    testing::UploadPage page;
    auto context = PostContext(MultipartBody("XyZ", {FieldPart("a", "x")}));
    // The length promises far more than the body holds. The first read brings everything, the
    // second brings nothing, and that ends the loop; without this stop the intake would keep
    // asking for bytes that never come.
    context->RequestObject().ReportTotalBytes(500000);  // the client went away early
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);
    EXPECT_EQ(page.ld.GetValue("a"), "x");
    EXPECT_EQ(context->RequestObject().ReadsAsked().size(), 2u);
    EXPECT_TRUE(page.SpoolFiles().empty());
    // Status 5 stands beside a usable field: a body that ends early is reported, but the parts
    // that arrived whole can be queried.
    EXPECT_EQ(page.ld.get_UploadStatus(), 5);
  }
}

// A Request that answers more bytes than were asked: only those asked for are kept, so that
// what it adds can neither grow the body past its length nor pose as parts of it.
TEST(RequestIntake, BytesBeyondWhatWasAskedAreNotKept) {
  const std::string body = BodyOfSize(250000);
  testing::UploadPage page;
  auto context = PostContext(body);
  // The extra text is a complete part with a line end before it, so it would parse as a field if
  // it reached the spool.
  context->RequestObject().AnswerExtra(
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"smuggled\"\r\n\r\nv\r\n");
  ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk);
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.Body(), body);
  EXPECT_EQ(page.ld.GetValue("smuggled"), "");
  EXPECT_EQ(page.ld.GetFileSize("f"), static_cast<int32_t>(FileSizeIn(250000)));
  // The surplus is dropped without counting as an error, since the body itself came in whole.
  EXPECT_EQ(page.ld.get_UploadStatus(), 0);
}

// A read that fails, by its result or by throwing: the page still starts with the fields that
// arrived before, and says why the rest is missing.
TEST(RequestIntake, AFailingReadKeepsWhatArrived) {
  const std::string body =
      MultipartBody("XyZ", {FieldPart("a", "x"), FilePart("f", "big.bin", FileOf(250000))});
  // Both kinds of failure must look the same from outside; an exception in particular may not
  // leave OnStartPage.
  for (const bool throws : {false, true}) {
    testing::UploadPage page;
    auto context = PostContext(body);
    testing::ScriptedRequest& request = context->RequestObject();
    if (throws) {
      request.WhenReading([&] {
        // The request under way is already in the list when the hook runs, so a size of 2 means
        // the second read. By then the first has delivered 100000 bytes, the number the log line
        // below must name.
        if (request.ReadsAsked().size() == 2) throw std::runtime_error("connection reset");
      });
    } else {
      request.FailRead(2);
    }
    ASSERT_EQ(page.ld.OnStartPage(context.get()), status::kOk) << "throws " << throws;
    // The page objects stay bound after a failed read, because the page goes on running and still
    // uses them; OnEndPage is what releases them.
    EXPECT_EQ(context->ObjectsHeld(), 5u) << "throws " << throws;
    EXPECT_EQ(page.ld.get_UploadStatus(), 5) << "throws " << throws;
    EXPECT_EQ(page.ld.GetValue("a"), "x") << "throws " << throws;
    // The file was cut off, so no delimiter follows it and the part is not kept. A page never sees
    // half a file as if it were whole.
    EXPECT_EQ(page.ld.GetFileSize("f"), -1) << "throws " << throws;
    EXPECT_TRUE(page.SpoolFiles().empty()) << "throws " << throws;
    EXPECT_EQ(page.ld.OnEndPage(), status::kOk) << "throws " << throws;
    EXPECT_NE(page.Log().find("Upload status 5: a read failed after 100000 of"),
              std::string::npos);
  }
}

// Every way an intake ends, and what it keeps.
TEST(RequestIntake, UploadStatusSaysHowTheIntakeEnded) {
  std::string many;
  // Twelve parts with the same name: the limit counts parts, not different names.
  for (int i = 0; i < 12; ++i) many += "--XyZ\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n";
  many += "--XyZ--\r\n";
  const std::string small = MultipartBody("XyZ", {FieldPart("a", "x")});
  struct Case {
    const char* title;
    std::string method;
    std::string type;
    std::string body;
    int64_t reported;  // TotalBytes; -2: the body's size
    int32_t max_bytes;
    int32_t max_parts;
    // As the rows show, 0 is a body parsed to its end, 1 a request with nothing to take in, 3 a
    // body over MaxRequestBytes, 4 more parts than MaxParts and 5 a body that ended before its
    // length.
    int16_t want;
    // What is kept depends on the status: with 4 the first 10 of 12 parts remain, with 5 those
    // that arrived whole, and with 3 nothing, because the reported length is judged before the
    // first read.
    size_t entries;
    bool reads;
  } cases[] = {
      {"parsed", "POST", kType, small, -2, 0, 10000, 0, 1, true},
      {"a GET", "GET", kType, small, -2, 0, 10000, 1, 0, false},
      {"not form data", "POST", "text/plain", small, -2, 0, 10000, 1, 0, false},
      {"form data in other letter case", "POST", "Multipart/Form-Data ; boundary=XyZ", small, -2,
       0, 10000, 0, 1, true},
      {"no length", "POST", kType, small, 0, 0, 10000, 1, 0, false},
      {"a length that is no count", "POST", kType, small, -1, 0, 10000, 1, 0, false},
      {"larger than MaxRequestBytes", "POST", kType, small, -2,
       static_cast<int32_t>(small.size() - 1), 10000, 3, 0, false},
      {"exactly MaxRequestBytes", "POST", kType, small, -2, static_cast<int32_t>(small.size()),
       10000, 0, 1, true},
      {"a length of 10^18 against MaxRequestBytes", "POST", kType, small, 1000000000000000000,
       1 << 30, 10000, 3, 0, false},
      {"a length of 10^18 and a body that stops", "POST", kType, small, 1000000000000000000, 0,
       10000, 5, 1, true},
      {"more parts than MaxParts", "POST", kType, many, -2, 0, 10, 4, 10, true},
      {"exactly MaxParts", "POST", kType, many, -2, 0, 12, 0, 12, true},
      {"MaxParts 0 is no limit", "POST", kType, many, -2, 0, 0, 0, 12, true},
  };
  for (const Case& c : cases) {
    testing::UploadPage page;
    // Both limits have to be set before OnStartPage, which reads and parses the body within that
    // call.
    page.ld.put_MaxRequestBytes(c.max_bytes);
    page.ld.put_MaxParts(c.max_parts);
    testing::ScriptedContext context({{"REQUEST_METHOD", c.method}, {"CONTENT_TYPE", c.type}},
                                     c.body);
    // The marker is -2 because 0 and -1 are lengths that rows of the table report themselves.
    if (c.reported != -2) context.RequestObject().ReportTotalBytes(c.reported);
    ASSERT_EQ(page.ld.OnStartPage(&context), status::kOk) << c.title;
    EXPECT_EQ(page.ld.get_UploadStatus(), c.want) << c.title;
    EXPECT_EQ(testing::EngineOf(page.ld).Upload.Entries.size(), c.entries) << c.title;
    EXPECT_EQ(context.RequestObject().ReadsAsked().empty(), !c.reads) << c.title;
    const bool logged = page.Log().find("Upload status " + std::to_string(c.want)) !=
                        std::string::npos;
    // Status 0 and 1 are ordinary ends and leave no line in the log; from 2 upwards the log names
    // the status.
    EXPECT_EQ(logged, c.want >= 2) << c.title;
    EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
    // Entries go when the page ends but the status does not, so a caller can still ask for it
    // afterwards.
    EXPECT_EQ(page.ld.get_UploadStatus(), c.want) << c.title << ": it stays after OnEndPage";
  }
}

TEST(RequestIntake, LimitsTakeOnlyCountsOfZeroAndAbove) {
  CLetterdove ld;
  EXPECT_EQ(ld.get_UploadStatus(), 1) << "no intake yet";
  EXPECT_EQ(ld.get_MaxRequestBytes(), 0);
  EXPECT_EQ(ld.get_MaxParts(), 10000);
  ld.put_MaxRequestBytes(-5);
  ld.put_MaxParts(-1);
  // A negative value is ignored: the setting keeps what it had and is not set to 0, which for
  // MaxParts would lift the limit.
  EXPECT_EQ(ld.get_MaxRequestBytes(), 0);
  EXPECT_EQ(ld.get_MaxParts(), 10000);
  ld.put_MaxRequestBytes(1 << 20);
  ld.put_MaxParts(0);
  EXPECT_EQ(ld.get_MaxRequestBytes(), 1 << 20);
  EXPECT_EQ(ld.get_MaxParts(), 0);
}

// Counts the process's private memory in KiB. Pages of a mapped file are not part of it, which
// lets the test tell a mapped body from one held on the heap.
long AnonymousKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The 8 skips "RssAnon:"; atol then passes over the blanks and stops at the unit.
    if (line.starts_with("RssAnon:")) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// Hostile requests end with their status in linear time, and the intake adds little memory of
// its own whatever the body (the body itself lies in the mapped spool, not on the heap).
TEST(RequestIntake, HostileBodiesEndInTimeWithBoundedMemory) {
  const std::string long_boundary = std::string(69, '-') + "Z";
  // Each line repeats the delimiter's 71 dashes at a line start and fails only where the "Z"
  // should be. No delimiter closes the part, yet the expected status is 0, because the body
  // arrived at its full length.
  std::string near_delimiters = "--" + long_boundary + "\r\nContent-Disposition: form-data; "
                                "name=\"a\"\r\n\r\n";
  while (near_delimiters.size() < (16u << 20)) near_delimiters += "\r\n--" + std::string(69, '-');
  std::string million;
  // A part here has 10 bytes, so a million take 10 MB and fit into the reserved 12 MiB without the
  // string being moved.
  million.reserve(12u << 20);
  // MaxParts keeps its default of 10000 here, so the intake must stop there with status 4 and not
  // build a million entries.
  for (int i = 0; i < 1000000; ++i) million += "--b\r\n\r\nv\r\n";
  million += "--b--\r\n";
  const std::string huge_headers = "--b\r\nX-Pad: " + std::string(10u << 20, 'h') +
                                   "\r\nContent-Disposition: form-data; name=\"h\"\r\n\r\nv\r\n--b--\r\n";
  struct Case {
    const char* title;
    std::string boundary;
    // A reference, so the large strings are not copied into the table; they are declared above it
    // and outlive it.
    const std::string& body;
    int16_t want;
  } cases[] = {
      {"near-delimiters against a boundary of 70 characters", long_boundary, near_delimiters, 0},
      {"a million parts", "b", million, 4},
      {"part headers of 10 MB", "b", huge_headers, 0},
  };
  for (const Case& c : cases) {
    testing::UploadPage page;
    MemoryContext context({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", FormDataType(c.boundary)}},
                          c.body);
    // Taken once the body and the context exist, so their memory is not counted as the intake's.
    const long before = AnonymousKiB();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(page.ld.OnStartPage(&context), status::kOk) << c.title;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(page.ld.get_UploadStatus(), c.want) << c.title;
    // The bound is 16 MiB in KiB. The first body has at least that size, so a single copy of it on
    // the heap would already exceed the bound.
    EXPECT_LT(AnonymousKiB() - before, 16 * 1024) << c.title;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.title;
  }
}

// A component folder that cannot hold the spool: the page starts, the intake says why.
TEST(RequestIntake, AnUnusableFolderAnswersStatusTwo) {
  testing::TempFolder base;
  testing::WriteFile(base.File("plain-file"), "x");
  for (const std::string& folder : {base.File("missing"), base.File("plain-file")}) {
    // Declared before `ld`, so the folder is set when the component is built and still set when it
    // is destroyed.
    testing::ScopedEnvironment dir("LETTERDOVE_DIR", folder);
    CLetterdove ld;
    testing::ScriptedContext context({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kType}},
                                     MultipartBody("XyZ", {FieldPart("a", "x")}));
    ASSERT_EQ(ld.OnStartPage(&context), status::kOk) << folder;
    EXPECT_EQ(ld.get_UploadStatus(), 2) << folder;
    EXPECT_EQ(ld.GetValue("a"), "") << folder;
    // The spool is prepared before the first read: with nowhere to put the body, none of it is
    // fetched.
    EXPECT_TRUE(context.RequestObject().ReadsAsked().empty()) << folder;
  }
}

TEST(RequestIntake, AFailingObjectReleasesTheOnesTakenBefore) {
  testing::UploadPage page;
  testing::ScriptedContext context({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kType}},
                        MultipartBody("XyZ", {FieldPart("a", "x")}));
  // The cast is needed because the value has its top bit set and is negative as an int32_t.
  constexpr int32_t kSessionGone = static_cast<int32_t>(0x80070005u);
  context.FailGetter(4, kSessionGone);
  // The getter's own code comes back unchanged, not a general failure.
  EXPECT_EQ(page.ld.OnStartPage(&context), kSessionGone);
  // The getters run in a fixed order and stop at the first that fails, so the fifth is never
  // called.
  EXPECT_EQ(context.GettersCalled(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(context.ObjectsHeld(), 0u) << "Request, Response and Server are released again";
  EXPECT_TRUE(context.RequestObject().ReadsAsked().empty()) << "no request read";
  EXPECT_EQ(page.ld.GetValue("a"), "");
  // Ending a page whose start failed is allowed and finds nothing left to release.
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
  // The upload goes back to its state before any request, so no data of one page can be seen by
  // the next.
  EXPECT_EQ(testing::EngineOf(page.ld).Upload.NoUpload, 1);
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
}

TEST(RequestIntake, ASecondIntakeReleasesTheFirst) {
  testing::UploadPage page;
  ASSERT_EQ(page.Post(kType, MultipartBody("XyZ", {FieldPart("a", "first")})), status::kOk);
  // Posted without OnEndPage in between: the new intake has to clear the old one itself. The
  // single entry below shows that its parts replace the earlier ones and are not added to them.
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
  // A socket pair and not a pipe, because MSG_NOSIGNAL is a flag of send, which works on sockets
  // alone.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // The writer needs its own thread: the body can be larger than the socket's buffer, and a send
  // that fills it waits until the other end reads.
  std::thread writer([&] {
    for (size_t at = 0; at < body.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, body.size() - at);
      // A short or failed send ends the loop. The shutdown after it gives the reader an end of
      // input in that case too.
      if (::send(ends[1], body.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    }
    ::shutdown(ends[1], SHUT_WR);
  });
  CgiContext context(ends[0]);
  // EXPECT and not ASSERT: an ASSERT would leave the function here while the thread is still
  // joinable, and its destructor would then end the whole program.
  EXPECT_EQ(page.ld.OnStartPage(&context), status::kOk);
  ::close(ends[0]);  // what was not read by now never will be: the writer's sends fail
  // Joined before the second end is closed, since the thread still uses that descriptor.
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
    // Looked at for accepted values alone. An empty variable counts as a length of 0, while "4x"
    // is refused as a whole and not read as 4.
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
