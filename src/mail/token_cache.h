// The cached OAuth2 access token: one small file per token key in the component's folder, read
// and rewritten under the file's lock (platform/locked_file), so that every process that sends
// with the same settings shares one token until it is due. The file holds the key, the expiry
// in wall-clock seconds and the token:
//   letterdove oauth2 token 1
//   key <64 hex digits>
//   expires <seconds since 1970>
//   token <the access token>
//   end
// A file cut short, of another key or in any other form holds no token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_text.h"

namespace letterdove::mail {

// What a cached token belongs to: the endpoint, the client, the scope and the refresh token,
// which is named by its SHA-256 digest only. 64 hexadecimal digits; empty when no digest could
// be made.
std::string TokenKey(std::string_view token_url, std::string_view client_id,
                     std::string_view scope, std::string_view refresh_token);

// The cache file's name for a key.
std::string TokenCacheFileName(std::string_view key);

struct CachedToken {
  platform::SecretText token;
  int64_t expires = 0;  // wall-clock seconds
};

// The file's text for `entry` under `key`.
platform::SecretText FormatCachedToken(std::string_view key, const CachedToken& entry);
// The token `text` holds for `key`; none when it holds none, or one of another key.
std::optional<CachedToken> ReadCachedToken(std::string_view text, std::string_view key);

// Whether `token` can stand in a cache line and an XOAUTH2 line: printable ASCII without
// blanks (RFC 6750's b64token and every token the providers issue).
bool IsUsableToken(std::string_view token);

}  // namespace letterdove::mail
