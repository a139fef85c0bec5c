#include "upload/request_intake.h"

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

// Why the intake stopped, for the upload error log.
void NoteStatus(UploadStatus status, const std::string& detail) {
  AppendUploadLog("Upload status " + std::to_string(static_cast<int>(status)) + ": " + detail +
                  "\r\n");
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
UploadStatus ReadBody(Request& request, int64_t total, CFormUpload& upload,
                      const std::string& delimiter) {
  const std::string folder = platform::ComponentFolder();
  int error = 0;
  upload.Spool = platform::CreateSpoolFile(folder, &error);
  if (!upload.Spool.IsOpen()) {
    NoteStatus(UploadStatus::kNoSpool,
               folder.empty() ? "the private folder of the process's user is not usable"
                              : "no spool file in " + folder + ": " + std::strerror(error));
    return UploadStatus::kNoSpool;
  }
  upload.NoUpload = 0;
  const size_t max_parts = upload.MaxParts > 0 ? static_cast<size_t>(upload.MaxParts) : 0;
  // The parse needs the delimiters of the parts it keeps, the one after and the next.
  DelimiterScan scan(delimiter, max_parts == 0 ? 0 : max_parts + 2);
  bool failed = false;
  const int64_t spooled = FillSpool(request, total, upload.Spool, scan, failed);
  if (!upload.Mapping.Map(upload.Spool, static_cast<size_t>(spooled))) {
    NoteStatus(UploadStatus::kCutShort, "the spooled body could not be mapped");
    return UploadStatus::kCutShort;
  }
  const ParseEnd end =
      ParseMultipartBody(upload.Body(), delimiter, upload.Entries, max_parts, &scan);
  upload.BuildIndex();
  if (failed || spooled < total) {
    NoteStatus(UploadStatus::kCutShort,
               (failed ? "a read failed after " : "the body ended after ") +
                   std::to_string(spooled) + " of " + std::to_string(total) + " bytes");
    return UploadStatus::kCutShort;
  }
  if (end == ParseEnd::kTooManyParts) {
    NoteStatus(UploadStatus::kTooManyParts,
               "more than " + std::to_string(max_parts) + " parts; the first ones are kept");
    return UploadStatus::kTooManyParts;
  }
  return UploadStatus::kParsed;
}

UploadStatus ReadUpload(Request& request, CFormUpload& upload) {
  // A second intake must not leave entries pointing into the first body; freeing cannot fail
  // in a way the intake could mend.
  (void)upload.ReleaseUpload();
  upload.NoUpload = 1;
  std::string method;
  std::string content_type;
  if (!request.ServerVariable("REQUEST_METHOD", method) ||
      !request.ServerVariable("CONTENT_TYPE", content_type)) {
    return UploadStatus::kNoBody;
  }
  if (platform::UpperCased(method) != "POST" || !IsFormData(content_type)) {
    return UploadStatus::kNoBody;
  }
  int64_t total = 0;
  if (!request.TotalBytes(total) || total <= 0) return UploadStatus::kNoBody;
  if (upload.MaxRequestBytes > 0 && total > upload.MaxRequestBytes) {
    NoteStatus(UploadStatus::kTooLarge, "CONTENT_LENGTH " + std::to_string(total) +
                                            " is above MaxRequestBytes " +
                                            std::to_string(upload.MaxRequestBytes));
    return UploadStatus::kTooLarge;
  }
  try {
    return ReadBody(request, total, upload, DelimiterFromContentType(content_type));
  } catch (...) {
    // Memory ran out, or a request object threw from a read: what was parsed stays.
    return UploadStatus::kCutShort;
  }
}

}  // namespace

int32_t BindPage(PageObjects& pages, CFormUpload& upload, ScriptingContext* context) {
  if (context == nullptr) return status::kPointer;
  PageObjects taken;
  int32_t result = context->GetRequest(taken.RequestObject);
  if (result == status::kOk) result = context->GetResponse(taken.ResponseObject);
  if (result == status::kOk) result = context->GetServer(taken.ServerObject);
  if (result == status::kOk) result = context->GetSession(taken.SessionObject);
  if (result == status::kOk) result = context->GetApplication(taken.ApplicationObject);
  if (result != status::kOk) return result;  // `taken` releases what it got
  pages = std::move(taken);
  upload.IntakeStatus = UploadStatus::kNoBody;
  const auto started = std::chrono::steady_clock::now();
  if (pages.RequestObject != nullptr) upload.IntakeStatus = ReadUpload(*pages.RequestObject, upload);
  std::string client;
  if (pages.RequestObject == nullptr ||
      !pages.RequestObject->ServerVariable("REMOTE_ADDR", client)) {
    client.clear();
  }
  NoteUploadRecord(upload, client, started);
  return status::kOk;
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
