#include "compose/media_types.h"

#include <exception>

#include "platform/media_type_database.h"

namespace letterdove::compose {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// The component's own rows, before the system's database: "doc" and "xls" stay
// application/octet-stream, as receivers of this system's mail have always had them.
constexpr MediaType kMediaTypes[] = {
    {"doc", "application/octet-stream"}, {"gif", "image/gif"},
    {"txt", "text/plain"},               {"jpeg", "image/jpeg"},
    {"xls", "application/octet-stream"}, {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},                {"exe", "application/x-msdownload"},
};
constexpr std::string_view kOtherMediaType = "application/octet-stream";

bool SameLetters(std::string_view a, std::string_view b) {
  return platform::AsciiLower(a) == platform::AsciiLower(b);
}

}  // namespace

std::string_view AttachmentType(std::string_view found) {
  // RFC 2046 sections 5.1 and 5.2.1: a multipart or message part takes no encoding but 7bit,
  // 8bit or binary. An attachment goes base64, so its bytes travel intact only as an opaque
  // file.
  if (SameLetters(found.substr(0, 8), "message/") || SameLetters(found.substr(0, 10), "multipart/")) {
    return kOtherMediaType;
  }
  return found;
}

std::string_view MediaTypeFor(std::string_view extension, bool name_has_dot) {
  for (const MediaType& row : kMediaTypes) {
    if (SameLetters(row.extension, extension)) return row.type;
  }
  // A name without a dot ("zip", "key") has no extension; the database would type it by its
  // whole name.
  if (!name_has_dot) return kOtherMediaType;
  try {
    // The first line that names an extension wins, as with other readers of the file.
    const auto& types = platform::MediaTypesOf(platform::SystemMediaTypes(), extension);
    if (!types.empty()) return AttachmentType(types.front());
  } catch (const std::exception&) {
    // Without memory for the database, the table alone decides.
  }
  return kOtherMediaType;
}

bool IsTextType(std::string_view media_type) { return SameLetters(media_type.substr(0, 5), "text/"); }

std::string LookUpMediaType(std::string_view mime_types, std::string_view extension) {
  const platform::MediaTypeDatabase database = platform::ParseMediaTypes(mime_types);
  const auto& types = platform::MediaTypesOf(database, extension);
  return types.empty() ? std::string() : types.front();
}

}  // namespace letterdove::compose
