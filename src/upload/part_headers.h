// The header block of one part of a multipart/form-data body, read for what the component
// uses: the field name and the file name, taken only from the Content-Disposition line's own
// parameters, and the media type of the Content-Type line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::upload {

struct PartHeaders {
  std::string_view name;                      // the "name" parameter's quoted text, or empty
  bool has_filename = false;                  // a "filename" parameter is there
  std::string_view file_text;                 // its quoted text as sent
  std::string_view content_type;              // the Content-Type line's value before any ";"
  int dispositions = 0;                       // Content-Disposition lines seen
};

// A quoted text as meant: inside the quotes `\"` is a quote; a backslash before any other
// character is kept (a Windows path keeps its separators).
std::string UnescapedText(std::string_view quoted_text);
bool HoldsEscapedQuote(std::string_view quoted_text);

// The file name a quoted "filename" text gives: unescaped, then its last non-empty piece
// after a "\" (browsers on Windows send the full path). Empty when it names no file.
std::string FileNameFromText(std::string_view file_text);

// Reads `headers` (the bytes between the delimiter line's end and the blank line). Header names
// match without regard to letter case; parameter names exactly. A token ends at CR or LF, and
// at ";" or TAB outside double quotes (Chromium sends a file name such as "report;v2.pdf" as
// it is). Of repeated Content-Type lines the first counts, of a parameter given twice the last;
// repeated Content-Disposition lines are counted (such a part is not taken: readers disagree
// on which line counts). The answer points into `headers`.
PartHeaders ReadPartHeaders(std::string_view headers);

}  // namespace letterdove::upload
