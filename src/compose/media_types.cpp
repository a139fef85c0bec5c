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

std::string_view MediaTypeFor(std::string_view extension) {
  for (const MediaType& row : kMediaTypes) {
    if (SameLetters(row.extension, extension)) return row.type;
  }
  try {
    // The first line that names an extension wins, as with other readers of the file.
    const auto& types = platform::MediaTypesOf(platform::SystemMediaTypes(), extension);
    if (!types.empty()) return types.front();
  } catch (const std::exception&) {
    // Without memory for the database, the table alone decides.
  }
  return kOtherMediaType;
}

bool IsTextExtension(std::string_view extension) { return SameLetters(extension, "txt"); }

std::string LookUpMediaType(std::string_view mime_types, std::string_view extension) {
  const platform::MediaTypeDatabase database = platform::ParseMediaTypes(mime_types);
  const auto& types = platform::MediaTypesOf(database, extension);
  return types.empty() ? std::string() : types.front();
}

}  // namespace letterdove::compose
