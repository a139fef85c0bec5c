// DKIM signatures (RFC 6376; Ed25519-SHA256 by RFC 8463) of composed messages: the keys a
// sender signs with, and the DKIM-Signature field of one key over a header block and the hash
// of its body. Canonicalization relaxed/relaxed; the header fields signed are From (listed once
// more than present, so that no second From can be added), To, Cc, Subject, Date, Message-ID,
// MIME-Version, Content-Type, Reply-To and the custom header names, each as often as present.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"
#include "platform/signing_key.h"

namespace letterdove::compose {

struct DkimKey {
  std::string domain;    // d=
  std::string selector;  // s=
  platform::SigningKey key;
};

// The keys of the DkimDomain, DkimSelector and DkimKeyFile settings: one per file of the
// comma-separated `key_files`, paired in order with the comma-separated `selectors` (blanks
// around entries ignored). False, with `keys` empty, when the counts differ, the domain or a
// selector is not a domain name of letters, digits, '-' and '_' (RFC 6376 section 3.5), or a
// key cannot be read or used (platform::SigningKey::Load).
[[nodiscard]] bool LoadDkimKeys(std::string_view domain, std::string_view selectors,
                                std::string_view key_files, std::vector<DkimKey>& keys);

// The header names to sign for `header_block` (as the composer wrote it, ending with its empty
// line) whose custom lines are `custom_lines` ("Name: value"), in h= order, lower case.
std::vector<std::string> DkimSignedHeaderNames(std::string_view header_block,
                                               std::span<const std::string> custom_lines);

// The whole "DKIM-Signature: ..." field with its CR LF, folded to lines of at most 78
// characters, over `header_block` and `body_hash` (RelaxedBodyHash's) at `signing_time`
// (seconds since the epoch, t=); empty when signing failed.
std::string DkimSignatureField(const DkimKey& key, std::string_view header_block,
                               std::span<const std::string> signed_names,
                               const platform::Sha256Digest& body_hash, int64_t signing_time);

// The exact length of the DkimSignatureField `key` makes with these names and time.
uint64_t DkimSignatureFieldSize(const DkimKey& key, std::span<const std::string> signed_names,
                                int64_t signing_time);

}  // namespace letterdove::compose
