#include "upload/file_policy.h"

#include <algorithm>

namespace letterdove::upload {
namespace {

// What the component knows beside mime.types about what an extension's bytes must be.
enum class Rule {
  kTypes,          // one of the extension's media types
  kText,           // text in any character set (libmagic names text/*, its charset not binary)
  kOfficePackage,  // an Office Open XML package: a ZIP whose first entry is [Content_Types].xml
};

struct KnownExtension {
  std::string_view extension;
  Rule rule;
  std::string_view mail_type;   // for kText and kOfficePackage: the type the file goes as
  std::string_view also_type;   // kTypes: a type libmagic names that mime.types does not list
};

// Office packages are ZIP files to libmagic when their entries stand in another order, so the
// container's own first entry decides; a text's subtype by libmagic (text/x-c, text/html) says
// nothing about a .txt, which is mailed as plain text whatever it holds. The other rows are
// names libmagic gives that Debian's mime.types spells otherwise.
constexpr KnownExtension kKnownExtensions[] = {
    {"txt", Rule::kText, "text/plain", ""},
    {"csv", Rule::kText, "text/csv", ""},
    {"docx", Rule::kOfficePackage,
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
    {"xlsx", Rule::kOfficePackage,
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ""},
    {"pptx", Rule::kOfficePackage,
     "application/vnd.openxmlformats-officedocument.presentationml.presentation", ""},
    {"bmp", Rule::kTypes, "", "image/bmp"},
    {"rtf", Rule::kTypes, "", "text/rtf"},
    {"jpg", Rule::kTypes, "", "image/jpeg"},
    {"jpeg", Rule::kTypes, "", "image/jpeg"},
};

const KnownExtension* Known(std::string_view extension) {
  for (const KnownExtension& row : kKnownExtensions) {
    if (row.extension == extension) return &row;
  }
  return nullptr;
}

// The extension of the name as saved: the text after the last "." (lower case); none for a
// name without one, or one that ends in its only dot.
std::string OwnExtension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return platform::AsciiLower(file_name.substr(dot + 1));
}

// PKWARE APPNOTE 4.3.7: a local file header is "PK\3\4", fixed fields to offset 26, the name's
// length (2 bytes, little-endian) at 26, the extra field's at 28, the name from 30.
bool FirstZipEntryIs(std::string_view bytes, std::string_view name) {
  constexpr size_t kNameOffset = 30;
  if (bytes.size() < kNameOffset || bytes.substr(0, 4) != std::string_view("PK\3\4", 4)) {
    return false;
  }
  const size_t length = static_cast<unsigned char>(bytes[26]) |
                        static_cast<size_t>(static_cast<unsigned char>(bytes[27])) << 8;
  return length == name.size() && bytes.size() >= kNameOffset + length &&
         bytes.substr(kNameOffset, length) == name;
}

bool SameType(std::string_view a, std::string_view b) {
  return platform::AsciiLower(a) == platform::AsciiLower(b);
}

bool IsOneOf(std::string_view type, const std::vector<std::string>& types) {
  return std::any_of(types.begin(), types.end(),
                     [&](const std::string& listed) { return SameType(listed, type); });
}

}  // namespace

std::vector<std::string> ParseAllowedFileTypes(std::string_view text) {
  std::vector<std::string> extensions;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!item.empty() && (blank(item.front()) || item.front() == '.')) item.remove_prefix(1);
    while (!item.empty() && blank(item.back())) item.remove_suffix(1);
    if (!item.empty()) extensions.push_back(platform::AsciiLower(item));
  }
  return extensions;
}

PolicyVerdict JudgeType(std::string_view file_name, std::string_view bytes,
                        const platform::FileType& found, const std::vector<std::string>& allowed,
                        const platform::MediaTypeDatabase& database) {
  PolicyVerdict verdict;
  verdict.detected = found.media_type;
  const std::string extension = OwnExtension(file_name);
  if (extension.empty() || !platform::IsMediaType(found.media_type) ||
      std::find(allowed.begin(), allowed.end(), extension) == allowed.end()) {
    return verdict;
  }
  const std::vector<std::string>& types = platform::MediaTypesOf(database, extension);
  const KnownExtension* known = Known(extension);
  const Rule rule = known == nullptr ? Rule::kTypes : known->rule;
  switch (rule) {
    case Rule::kText:
      verdict.allowed = found.media_type.starts_with("text/") && !found.charset.empty() &&
                        found.charset != "binary";
      verdict.mail_type = known->mail_type;
      break;
    case Rule::kOfficePackage:
      verdict.allowed = (IsOneOf(found.media_type, types) ||
                         SameType(found.media_type, known->mail_type) ||
                         SameType(found.media_type, "application/zip")) &&
                        FirstZipEntryIs(bytes, "[Content_Types].xml");
      verdict.mail_type = known->mail_type;
      break;
    case Rule::kTypes:
      verdict.allowed = IsOneOf(found.media_type, types) ||
                        (known != nullptr && SameType(found.media_type, known->also_type));
      verdict.mail_type = found.media_type;
      break;
  }
  if (!verdict.allowed) verdict.mail_type.clear();
  return verdict;
}

PolicyVerdict JudgeFile(std::string_view file_name, std::string_view bytes,
                        const std::vector<std::string>& allowed,
                        const platform::MediaTypeDatabase& database) {
  return JudgeType(file_name, bytes, platform::DetectFileType(bytes), allowed, database);
}

}  // namespace letterdove::upload
