// Base64 (RFC 2045, RFC 4648: standard alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <string>

namespace letterdove::compose {

// The base64 text of `length` bytes, without line breaks; empty for null or empty input.
std::string Base64Encode(const unsigned char* bytes, size_t length);

// The base64 text of the file at `path` in lines of 76 characters, each followed by CR LF, the
// last line holding the rest; an empty file gives an empty text. 0 on success, `text`
// replaced; 1 when the file cannot be opened or read, `text` unchanged.
int EncodeFileBase64(const std::string& path, std::string& text);

}  // namespace letterdove::compose
