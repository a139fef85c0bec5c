// Base64 (RFC 2045, RFC 4648: standard alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <string>

#include "compose/compose_buffers.h"
#include "compose/message_fields.h"
#include "platform/files.h"

namespace letterdove::compose {

// The base64 text of `length` bytes, without line breaks; empty for null or empty input.
std::string Base64Encode(const unsigned char* bytes, size_t length);

// The base64 text of the file at `path` in lines of 76 characters, each followed by CR LF, the
// last line holding the rest; an empty file gives an empty text. kDone with `text` replaced;
// kReadFailed when the file cannot be opened or read (or its text not held), `text` unchanged.
enum class FileEncodeResult { kDone, kReadFailed, kSinkFailed };
[[nodiscard]] FileEncodeResult EncodeFileBase64(const std::string& path, std::string& text);

// Bytes that fill one line of 76 base64 characters (RFC 2045 section 6.8).
inline constexpr size_t kBase64LineBytes = 57;

// The length of the text EncodeBase64Lines makes of `length` bytes, line breaks included.
size_t Base64LinesLength(size_t length);

// Writes the base64 text of `length` bytes to `out`, which has room for
// Base64LinesLength(length) characters, in the layout of EncodeFileBase64, and returns the end
// of what it wrote. Texts of consecutive pieces join into one text when every piece but the
// last holds a multiple of kBase64LineBytes bytes.
char* EncodeBase64Lines(const unsigned char* bytes, size_t length, char* out);

// Hands the base64 text of `file`, from its current position to its end, to `sink` piece by
// piece in the layout of EncodeFileBase64, holding only one piece in memory, in `buffers`.
// kReadFailed also when fewer than `at_least` bytes were there to read (a file cut short
// while it was being sent). Throws std::bad_alloc when the buffers cannot be had.
[[nodiscard]] FileEncodeResult WriteFileBase64(platform::File& file, ByteSink& sink,
                                               ComposeBuffers& buffers, long long at_least = 0);

}  // namespace letterdove::compose
