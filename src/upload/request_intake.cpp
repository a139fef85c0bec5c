#include "upload/request_intake.h"

#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/spool_file.h"
#include "platform/text.h"
#include "upload/delimiter_scan.h"
#include "upload/multipart_parser.h"
#include "upload/upload_error_log.h"
#include "upload/upload_record.h"

namespace letterdove::upload {
namespace {

constexpr int64_t kLargestRead = 100000;
// Small enough to stay in the cache while it is scanned, and to keep the kernel from holding
// the writes up for dirty pages.
constexpr int64_t kDescriptorChunk = 128 * 1024;

// How an intake ended, and why when it parsed no whole body.
struct Intake {
  UploadStatus status = UploadStatus::kParsed;
  std::string problem;
};

// Why the intake stopped: into the upload error log, and as the intake's text with the setting
// that mends it.
Intake Stopped(UploadStatus status, const std::string& detail, std::string_view hint = {}) {
  AppendUploadLog("Upload status " + std::to_string(static_cast<int>(status)) + ": " + detail +
                  "\r\n");
  return {status, "upload: " + detail + (hint.empty() ? "" : " — " + std::string(hint))};
}

// Nothing to read is no fault of the server: it is not logged, only told.
Intake NoBody(std::string why) { return {UploadStatus::kNoBody, "upload: no body to read: " + why}; }

// A byte count as people read limits: "64 MiB" when it is whole mebibytes, else bytes.
std::string Size(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A value from the request, quoted on one line.
std::string Quoted(std::string_view value) {
  std::string text = "\"";
  for (const char c : value.substr(0, 100)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 32 || byte == 127 ? '?' : c;
  }
  return text + "\"";
}

// Reads the body into the spool: from the request's descriptor when it has one, through a
// buffer small enough to stay in the cache, else through BinaryRead in pieces. Each piece is
// scanned for delimiters on its way, while it is in the cache, so that the parse never reads
// the body again. A read that brings nothing ends the body early; a short read counts only the
// bytes it brought. Answers the bytes spooled; `failed` tells whether a read or a write failed.
int64_t FillSpool(Request& request, int64_t total, platform::File& spool, DelimiterScan& scan,
                  bool& failed) {
  int64_t spooled = 0;
  const auto keep = [&](const char* bytes, size_t length) {
    if (!spool.WriteAll(bytes, length)) return false;
    scan.Feed({bytes, length});
    spooled += static_cast<int64_t>(length);
    return true;
  };
  const int descriptor = request.BodyDescriptor();
  if (descriptor >= 0) {
    platform::WidenPipe(descriptor);
    const size_t size = static_cast<size_t>(total < kDescriptorChunk ? total : kDescriptorChunk);
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    while (spooled < total) {
      const int64_t asked = total - spooled < kDescriptorChunk ? total - spooled : kDescriptorChunk;
      const long long got = platform::ReadSome(descriptor, buffer.get(), static_cast<size_t>(asked));
      if (got <= 0 || !keep(buffer.get(), static_cast<size_t>(got))) {
        failed = got != 0;
        break;
      }
    }
    return spooled;
  }
  std::string chunk;
  while (spooled < total) {
    const int64_t asked = total - spooled < kLargestRead ? total - spooled : kLargestRead;
    bool read = false;
    try {
      read = request.BinaryRead(asked, chunk);
    } catch (...) {
      // A request object that throws from a read has failed that read.
    }
    if (!read) {
      failed = true;
      break;
    }
    if (chunk.empty()) break;
    const size_t got = chunk.size() < static_cast<size_t>(asked) ? chunk.size()
                                                                 : static_cast<size_t>(asked);
    if (!keep(chunk.data(), got)) {
      failed = true;
      break;
    }
  }
  return spooled;
}

// The body through an unnamed spool file, mapped read-only and parsed in place.
Intake ReadBody(Request& request, int64_t total, CFormUpload& upload,
                const std::string& delimiter) {
  const std::string folder = platform::ComponentFolder();
  int error = 0;
  upload.Spool = platform::CreateSpoolFile(folder, &error);
  if (!upload.Spool.IsOpen()) {
    return Stopped(UploadStatus::kNoSpool,
                   folder.empty() ? "the private folder of the process's user is not usable"
                                  : "no spool file in " + folder + ": " + std::strerror(error),
                   "set LETTERDOVE_DIR to a private folder the page may write");
  }
  upload.NoUpload = 0;
  const size_t max_parts = upload.MaxParts > 0 ? static_cast<size_t>(upload.MaxParts) : 0;
  // The parse needs the delimiters of the parts it keeps, the one after and the next.
  DelimiterScan scan(delimiter, max_parts == 0 ? 0 : max_parts + 2);
  bool failed = false;
  const int64_t spooled = FillSpool(request, total, upload.Spool, scan, failed);
  if (!upload.Mapping.Map(upload.Spool, static_cast<size_t>(spooled))) {
    return Stopped(UploadStatus::kCutShort, "the spooled body could not be mapped");
  }
  const ParseEnd end =
      ParseMultipartBody(upload.Body(), delimiter, upload.Entries, max_parts, &scan);
  upload.BuildIndex();
  if (failed || spooled < total) {
    return Stopped(UploadStatus::kCutShort,
                   (failed ? "a read failed after " : "the body ended after ") +
                       std::to_string(spooled) + " of " + std::to_string(total) +
                       " bytes; the fields read so far are kept");
  }
  if (end == ParseEnd::kTooManyParts) {
    return Stopped(UploadStatus::kTooManyParts,
                   "more than MaxParts (" + std::to_string(max_parts) + ") parts; the first " +
                       std::to_string(max_parts) + " are kept");
  }
  return {};
}

Intake ReadUpload(Request& request, CFormUpload& upload) {
  // A second intake must not leave entries pointing into the first body; freeing cannot fail
  // in a way the intake could mend.
  (void)upload.ReleaseUpload();
  upload.NoUpload = 1;
  std::string method;
  std::string content_type;
  if (!request.ServerVariable("REQUEST_METHOD", method)) {
    return NoBody("the request has no REQUEST_METHOD");
  }
  if (platform::UpperCased(method) != "POST") {
    return NoBody("the request method is " + Quoted(method) + ", not POST");
  }
  if (!request.ServerVariable("CONTENT_TYPE", content_type) || !IsFormData(content_type)) {
    return NoBody("CONTENT_TYPE is " + Quoted(content_type) +
                  ", not multipart/form-data — the form needs "
                  "enctype=\"multipart/form-data\"");
  }
  int64_t total = 0;
  if (!request.TotalBytes(total) || total <= 0) return NoBody("the request's length is 0 or unknown");
  if (upload.MaxRequestBytes > 0 && total > upload.MaxRequestBytes) {
    return Stopped(UploadStatus::kTooLarge, "the request is larger than MaxRequestBytes (" +
                                                Size(upload.MaxRequestBytes) +
                                                "): CONTENT_LENGTH " + std::to_string(total));
  }
  try {
    return ReadBody(request, total, upload, DelimiterFromContentType(content_type));
  } catch (...) {
    // Memory ran out, or a request object threw from a read: what was parsed stays.
    return {UploadStatus::kCutShort,
            "upload: the intake stopped: memory ran out or the request failed a read"};
  }
}

}  // namespace

PageBinding BindPage(PageObjects& pages, CFormUpload& upload, ScriptingContext* context) {
  if (context == nullptr) return {status::kPointer, "OnStartPage: no page context was given"};
  PageObjects taken;
  int32_t result = context->GetRequest(taken.RequestObject);
  if (result == status::kOk) result = context->GetResponse(taken.ResponseObject);
  if (result == status::kOk) result = context->GetServer(taken.ServerObject);
  if (result == status::kOk) result = context->GetSession(taken.SessionObject);
  if (result == status::kOk) result = context->GetApplication(taken.ApplicationObject);
  if (result != status::kOk) {  // `taken` releases what it got
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return {result, std::string("OnStartPage: the page context failed to give its page "
                                "objects (status ") + code + ")"};
  }
  pages = std::move(taken);
  upload.IntakeStatus = UploadStatus::kNoBody;
  const auto started = std::chrono::steady_clock::now();
  Intake intake;
  if (pages.RequestObject != nullptr) {
    intake = ReadUpload(*pages.RequestObject, upload);
    upload.IntakeStatus = intake.status;
  } else {
    intake.problem = "upload: no body to read: the page context has no Request object";
  }
  std::string client;
  if (pages.RequestObject == nullptr ||
      !pages.RequestObject->ServerVariable("REMOTE_ADDR", client)) {
    client.clear();
  }
  NoteUploadRecord(upload, client, started);
  return {status::kOk, std::move(intake.problem)};
}

int32_t ReleasePage(PageObjects& pages, CFormUpload& upload) {
  (void)upload.ReleaseUpload();  // OnEndPage answers success whatever the freeing met
  pages.RequestObject.reset();
  pages.ResponseObject.reset();
  pages.ServerObject.reset();
  pages.SessionObject.reset();
  pages.ApplicationObject.reset();
  return status::kOk;
}

}  // namespace letterdove::upload
