#include "compose/media_types.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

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

std::string Lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// RFC 2045 section 5.1: a type and a subtype are tokens; a database line that is not one is
// passed over, so no header line can be broken through it.
bool IsMediaType(std::string_view type) {
  const size_t slash = type.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (i == slash) continue;
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return type.size() <= 127;
}

using MediaTypeMap = std::unordered_map<std::string, std::string>;

MediaTypeMap ParseMediaTypes(std::string_view text) {
  MediaTypeMap map;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string type;
    if (!(words >> type) || !IsMediaType(type)) continue;
    std::string extension;
    // The first line that names an extension wins, as with other readers of the file.
    while (words >> extension) map.emplace(Lowered(extension), type);
  }
  return map;
}

const MediaTypeMap& SystemMediaTypes() {
  // Read once, on first use; a static's initialisation is thread-safe.
  static const MediaTypeMap map = [] {
    std::ifstream file(kSystemMediaTypes, std::ios::binary);
    if (!file) return MediaTypeMap();
    std::ostringstream text;
    text << file.rdbuf();
    return ParseMediaTypes(text.str());
  }();
  return map;
}

bool SameLetters(std::string_view a, std::string_view b) { return Lowered(a) == Lowered(b); }

// RFC 2046 sections 5.1 and 5.2.1: a multipart or message part takes no encoding but 7bit,
// 8bit or binary. An attachment goes base64, so its bytes travel intact only as an opaque file.
bool TakesNoBase64(std::string_view type) {
  return SameLetters(type.substr(0, 8), "message/") || SameLetters(type.substr(0, 10), "multipart/");
}

}  // namespace

std::string_view MediaTypeFor(std::string_view extension, bool name_has_dot) {
  for (const MediaType& row : kMediaTypes) {
    if (SameLetters(row.extension, extension)) return row.type;
  }
  // A name without a dot ("zip", "key") has no extension; the database would type it by its
  // whole name.
  if (!name_has_dot) return kOtherMediaType;
  try {
    const MediaTypeMap& system = SystemMediaTypes();
    const auto found = system.find(Lowered(extension));
    if (found != system.end() && !TakesNoBase64(found->second)) return found->second;
  } catch (const std::exception&) {
    // Without memory for the database, the table alone decides.
  }
  return kOtherMediaType;
}

bool IsTextType(std::string_view media_type) { return SameLetters(media_type.substr(0, 5), "text/"); }

std::string LookUpMediaType(std::string_view mime_types, std::string_view extension) {
  const MediaTypeMap map = ParseMediaTypes(mime_types);
  const auto found = map.find(Lowered(extension));
  return found == map.end() ? std::string() : found->second;
}

}  // namespace letterdove::compose
