// The token a form carries to show that this site served it: "<expiry>.<nonce>.<signature>",
// where the expiry is a time in seconds since the epoch, the nonce 16 random hexadecimal digits
// that make every form's token its own, and the signature HMAC-SHA-256 of "<expiry>.<nonce>"
// under the site's secret, in hexadecimal. A page on another site cannot make one without the
// secret.
#pragma once

#include <cstdint>
#include <string>

namespace example {

// A token that is valid for `lifetime_seconds` from `now`; empty when no random bytes could
// be drawn.
std::string IssueFormToken(const std::string& secret, int64_t now, int64_t lifetime_seconds);

// Whether `token` was issued with `secret` and has not expired at `now` (nor lies further ahead
// than `lifetime_seconds`). The signature is compared in constant time.
bool FormTokenValid(const std::string& secret, const std::string& token, int64_t now,
                    int64_t lifetime_seconds);

}  // namespace example
