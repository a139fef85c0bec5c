// DKIM's "relaxed" canonicalization (RFC 6376 section 3.4.2 for header fields, 3.4.4 for the
// body): what a signer hashes, so that the blanks and line folding relays change do not break
// a signature.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace letterdove::compose {

// One header field, `field` as it stands in the header block (its continuation lines included,
// without the final CR LF): the name in lower case, the value unfolded, each run of blanks one
// SP, no blank at its ends or around the colon. The result has no CR LF of its own.
std::string RelaxedHeaderField(std::string_view field);

// The SHA-256 of a body's relaxed canonical form, fed as the body is composed: each run of SP
// and TAB one SP, none at a line's end, no empty lines at the body's end, and a body that is not
// empty ending in CR LF. Lines end at CR LF; a bare CR or LF is text. Nothing is held but a
// buffer of kHashBufferBytes.
class RelaxedBodyHash {
 public:
  RelaxedBodyHash();
  void Feed(std::string_view bytes);
  // The digest; false when the hash failed.
  [[nodiscard]] bool Finish(platform::Sha256Digest& digest);

 private:
  static size_t NextBlank(std::string_view bytes, size_t at);
  void Content(std::string_view bytes);
  void Emit(std::string_view bytes);

  // Canonical bytes go to the hash in pieces of about this size: few calls for small writes.
  static constexpr size_t kHashBufferBytes = 64 * 1024;

  platform::Sha256 sha_;
  std::string buffer_;
  size_t pending_line_ends_ = 0;  // CR LFs held back: empty lines at the end are dropped
  bool pending_blank_ = false;    // a run of blanks not yet known to end its line
  bool pending_cr_ = false;       // a CR whose LF may come with the next piece
  bool any_content_ = false;
};

}  // namespace letterdove::compose
