/*
 * Turns mime.types text into a map from extension to media types and answers lookups in it.
 * AsciiLower is applied both when an extension is stored and when it is looked up, so the two
 * sides must keep the same folding or entries are missed. The system's map is built once and only
 * read afterwards.
 */
#include "platform/media_type_database.h"

#include <fstream>
#include <sstream>

namespace letterdove::platform {
bool IsMediaType(std::string_view type) {
  const size_t slash = type.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    // Only the first slash separates; a second is no token character, so "a/b/c" is refused.
    if (i == slash) continue;
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return type.size() <= 127;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

MediaTypeDatabase ParseMediaTypes(std::string_view text) {
  MediaTypeDatabase database;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string type;
    if (!(words >> type) || !IsMediaType(type)) continue;
    // A type with no extensions after it adds nothing; the type itself keeps its letter case.
    std::string extension;
    while (words >> extension) database[AsciiLower(extension)].push_back(type);
  }
  return database;
}

const MediaTypeDatabase& SystemMediaTypes() {
  // Read once, on first use; a static's initialisation is thread-safe.
  static const MediaTypeDatabase database = [] {
    std::ifstream file(kSystemMediaTypes, std::ios::binary);
    if (!file) return MediaTypeDatabase();
    std::ostringstream text;
    text << file.rdbuf();
    return ParseMediaTypes(text.str());
  }();
  return database;
}

const std::vector<std::string>& MediaTypesOf(const MediaTypeDatabase& database,
                                             std::string_view extension) {
  // Static because a reference is returned: the empty list must outlive the call.
  static const std::vector<std::string> kNone;
  const auto found = database.find(AsciiLower(extension));
  return found == database.end() ? kNone : found->second;
}

}  // namespace letterdove::platform
