// The header block of one part of a multipart/form-data body, read for what the component
// uses: the field name and the file name, taken only from the Content-Disposition line's own
// parameters, and the media type of the Content-Type line.
#pragma once

#include <optional>
#include <string_view>

namespace letterdove::upload {

struct PartHeaders {
  std::string_view name;                      // the "name" parameter's quoted text, or empty
  bool has_filename = false;                  // a "filename" parameter is there
  std::string_view file_name;                 // its quoted text's last piece after a "\"
  std::string_view content_type;              // the Content-Type line's value before any ";"
};

// Reads `headers` (the bytes between the delimiter line's end and the blank line). Header names
// match without regard to letter case; parameter names exactly. A token ends at CR or LF, and
// at ";" or TAB outside double quotes (Chromium sends a file name such as "report;v2.pdf" as
// it is). Of repeated lines the first counts, of a parameter given twice the last. The answer points into `headers`.
PartHeaders ReadPartHeaders(std::string_view headers);

}  // namespace letterdove::upload
