#include "upload/request_intake.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/spool_file.h"
#include "platform/text.h"
#include "upload/delimiter_scan.h"
#include "upload/file_limits.h"
#include "upload/multipart_parser.h"
#include "upload/upload_error_log.h"
#include "upload/upload_record.h"
#include "upload/urlencoded_parser.h"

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

// How much of the body to read: `total` bytes, or, when the request's length is unknown
// (total < 0), to its end but no more than `most` + 1 bytes (0: no bound), so that a body
// larger than the limit is seen as such.
struct BodyExtent {
  int64_t total;
  int64_t most;

  bool Known() const { return total >= 0; }
  // The bytes still to ask for after `spooled`; 0 when done. Unknown lengths ask `chunk`.
  int64_t Left(int64_t spooled, int64_t chunk) const {
    const int64_t left = Known() ? total - spooled : most > 0 ? most + 1 - spooled : chunk;
    return left < chunk ? left : chunk;
  }
};

// How filling the spool ended, when it did not take the whole body.
enum class SpoolEnd { kWhole, kReadFailed, kStoreFailed };

// Reads the body into the spool: from the request's descriptor when it has one, through a
// buffer small enough to stay in the cache, else through BinaryRead in pieces. With `scan`,
// each piece is scanned for delimiters on its way, while it is in the cache, so that the parse
// never reads the body again. A read that brings nothing ends the body (early, when its length
// is known); a short read counts only the bytes it brought. Answers the bytes spooled; `end`
// tells whether a read failed or the spool could not take the bytes (a full disk, a file size
// limit), with errno's value in `error`.
int64_t FillSpool(Request& request, const BodyExtent& extent, platform::File& spool,
                  DelimiterScan* scan, SpoolEnd& end, int& error) {
  int64_t spooled = 0;
  const auto keep = [&](const char* bytes, size_t length) {
    if (!spool.WriteAll(bytes, length)) {
      error = errno;
      end = SpoolEnd::kStoreFailed;
      return false;
    }
    if (scan != nullptr) scan->Feed({bytes, length});
    spooled += static_cast<int64_t>(length);
    return true;
  };
  const int descriptor = request.BodyDescriptor();
  if (descriptor >= 0) {
    platform::WidenPipe(descriptor);
    const int64_t first = extent.Left(0, kDescriptorChunk);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(first));
    for (int64_t asked = first; asked > 0; asked = extent.Left(spooled, kDescriptorChunk)) {
      const long long got = platform::ReadSome(descriptor, buffer.get(), static_cast<size_t>(asked));
      if (got < 0) end = SpoolEnd::kReadFailed;
      if (got <= 0 || !keep(buffer.get(), static_cast<size_t>(got))) break;
    }
    return spooled;
  }
  std::string chunk;
  for (int64_t asked = extent.Left(0, kLargestRead); asked > 0;
       asked = extent.Left(spooled, kLargestRead)) {
    bool read = false;
    try {
      read = request.BinaryRead(asked, chunk);
    } catch (const std::bad_alloc&) {
      throw;  // memory: the intake answers that the body could not be stored
    } catch (...) {
      // A request object that throws from a read has failed that read.
    }
    if (!read) {
      end = SpoolEnd::kReadFailed;
      break;
    }
    if (chunk.empty()) break;
    const size_t got = chunk.size() < static_cast<size_t>(asked) ? chunk.size()
                                                                 : static_cast<size_t>(asked);
    if (!keep(chunk.data(), got)) break;
  }
  return spooled;
}

enum class BodyKind { kMultipart, kUrlEncoded };

// The parse of what was spooled, by the body's kind.
ParseEnd ParseSpooled(CFormUpload& upload, BodyKind kind, const std::string& delimiter,
                      size_t max_parts, const DelimiterScan& scan) {
  if (kind == BodyKind::kMultipart) {
    size_t dropped = 0;
    const ParseEnd end =
        ParseMultipartBody(upload.Body(), delimiter, upload.Entries, max_parts, &scan, &dropped);
    if (dropped != 0) {
      AppendUploadLog(std::to_string(dropped) +
                      " part(s) with more than one Content-Disposition line dropped\r\n");
    }
    return end;
  }
  upload.PlainForm = true;
  const ParseEnd end = ParseUrlEncodedBody(upload.Body(), upload.Decoded, upload.Entries, max_parts);
  // The pairs hold their own bytes: the body is no longer needed.
  upload.Mapping.Unmap();
  upload.Spool.Close();
  return end;
}

// The body through an unnamed spool file, mapped read-only and parsed in place.
Intake ReadBody(Request& request, const BodyExtent& extent, CFormUpload& upload,
                BodyKind kind, const std::string& delimiter) {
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
  SpoolEnd spool_end = SpoolEnd::kWhole;
  int store_error = 0;
  const int64_t spooled =
      FillSpool(request, extent, upload.Spool, kind == BodyKind::kMultipart ? &scan : nullptr,
                spool_end, store_error);
  upload.BodyBytes = static_cast<uint64_t>(spooled);
  if (!extent.Known() && extent.most > 0 && spooled > extent.most) {
    (void)upload.ReleaseUpload();
    return Stopped(UploadStatus::kTooLarge, "a body of unknown length went past MaxRequestBytes (" +
                                                Size(extent.most) + "); it was not kept");
  }
  if (!upload.Mapping.Map(upload.Spool, static_cast<size_t>(spooled))) {
    return Stopped(UploadStatus::kStoreFailed,
                   "the spooled body could not be mapped: " + std::string(std::strerror(errno)));
  }
  const ParseEnd end = ParseSpooled(upload, kind, delimiter, max_parts, scan);
  upload.BuildIndex();
  // The limits hold whatever else the intake met: a body cut short keeps no file they refuse.
  const bool dropped = DropFilesBeyondLimits(upload.Entries, upload.MaxFileBytes, upload.MaxFiles);
  if (spool_end == SpoolEnd::kStoreFailed) {
    // The server's failure, not the visitor's: the page should not answer 400.
    return Stopped(UploadStatus::kStoreFailed,
                   "the spool took " + std::to_string(spooled) + " bytes, then: " +
                       std::strerror(store_error),
                   "make room in the component's folder (LETTERDOVE_DIR)");
  }
  if (spool_end == SpoolEnd::kReadFailed || (extent.Known() && spooled < extent.total)) {
    return Stopped(UploadStatus::kCutShort,
                   (spool_end == SpoolEnd::kReadFailed ? "a read failed after "
                                                       : "the body ended after ") +
                       std::to_string(spooled) + " of " + std::to_string(extent.total) +
                       " bytes; the fields read so far are kept");
  }
  if (end == ParseEnd::kTooManyParts) {
    return Stopped(UploadStatus::kTooManyParts,
                   "more than MaxParts (" + std::to_string(max_parts) + ") parts; the first " +
                       std::to_string(max_parts) + " are kept");
  }
  if (dropped) {
    return Stopped(UploadStatus::kFileDropped,
                   "a file was larger than MaxFileBytes (" + Size(upload.MaxFileBytes) +
                       ") or beyond MaxFiles (" + std::to_string(upload.MaxFiles) +
                       "); it was dropped");
  }
  return {};
}

Intake ReadUpload(Request& request, CFormUpload& upload) {
  // A second intake must not leave entries pointing into the first body; freeing cannot fail
  // in a way the intake could mend.
  (void)upload.ReleaseUpload();
  upload.NoUpload = 1;
  upload.BodyBytes = 0;
  std::string method;
  std::string content_type;
  if (!request.ServerVariable("QUERY_STRING", upload.Query)) upload.Query.clear();
  if (!request.ServerVariable("REQUEST_METHOD", method)) {
    return NoBody("the request has no REQUEST_METHOD");
  }
  if (platform::UpperCased(method) != "POST") {
    return NoBody("the request method is " + Quoted(method) + ", not POST");
  }
  if (!request.ServerVariable("CONTENT_TYPE", content_type)) content_type.clear();
  BodyKind kind;
  if (IsFormData(content_type)) {
    kind = BodyKind::kMultipart;
  } else if (IsUrlEncodedForm(content_type)) {
    kind = BodyKind::kUrlEncoded;
  } else {
    return NoBody("CONTENT_TYPE is " + Quoted(content_type) +
                  ", not a form — a form with files needs enctype=\"multipart/form-data\"");
  }
  int64_t total = 0;
  if (!request.TotalBytes(total) || total == 0 || (total < 0 && total != kUnknownBodyLength)) {
    return NoBody("the request's length is 0 or unknown");
  }
  if (upload.MaxRequestBytes > 0 && total > upload.MaxRequestBytes) {
    return Stopped(UploadStatus::kTooLarge, "the request is larger than MaxRequestBytes (" +
                                                Size(upload.MaxRequestBytes) +
                                                "): CONTENT_LENGTH " + std::to_string(total));
  }
  const BodyExtent extent{total, upload.MaxRequestBytes};
  try {
    return ReadBody(request, extent, upload, kind,
                    kind == BodyKind::kMultipart ? DelimiterFromContentType(content_type) : "");
  } catch (const std::bad_alloc&) {
    // Memory ran out (a memory limit of the process): what was parsed stays.
    return {UploadStatus::kStoreFailed, "upload: the intake ran out of memory"};
  } catch (...) {
    // A request object threw: what was parsed stays.
    return {UploadStatus::kCutShort, "upload: the intake stopped: the request failed a read"};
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
  upload.Query.clear();
  pages.RequestObject.reset();
  pages.ResponseObject.reset();
  pages.ServerObject.reset();
  pages.SessionObject.reset();
  pages.ApplicationObject.reset();
  return status::kOk;
}

}  // namespace letterdove::upload
