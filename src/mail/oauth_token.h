// The OAuth2 access token XOAUTH2 sends (RFC 6749): fetched from the token endpoint with the
// refresh-token grant when a refresh token is set (section 6), else with client credentials
// (section 4.4), and shared through a cache file in the component's folder by every process
// that sends with the same settings. A cached token is used until 5 minutes before its expiry;
// the cache file's lock is held while a token is fetched, so that processes racing for an
// expired token make one request between them. Secrets go only to the endpoint, inside TLS;
// the status text never holds one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mail/https_post.h"
#include "platform/clock.h"
#include "platform/secret_text.h"

namespace letterdove::mail {

// A cached token is fetched anew this long before it expires: a token handed to the server a
// moment before its end must still be good when the server checks it.
inline constexpr int64_t kTokenRefreshMarginSeconds = 300;

// The lifetime assumed when the endpoint names none (both large providers issue tokens for an
// hour). A token that dies earlier is refused by the server and fetched anew once.
inline constexpr int64_t kAssumedTokenSeconds = 3600;

struct OAuthSettings {
  std::string_view TokenUrl{};
  std::string_view ClientId{};
  std::string_view ClientSecret{};  // a secret: sent to the endpoint only
  std::string_view RefreshToken{};  // a secret: sent to the endpoint only
  std::string_view Scope{};
  std::string CacheFolder{};        // where the cache file lies; empty: no cache
};

// Sends one form to the token endpoint by the deadline and answers what came back.
using TokenTransport = std::function<HttpsExchange(const HttpsUrl& url,
                                                   const platform::SecretText& form,
                                                   platform::Deadline deadline)>;

struct AccessToken {
  platform::SecretText value;
  bool from_cache = false;  // it was had earlier, so the server may have given up on it
};

class OAuthTokenSource {
 public:
  // Every request ends within `timeout_seconds` on `clock` (the lock's wait included).
  OAuthTokenSource(const OAuthSettings& settings, TokenTransport transport,
                   const platform::Clock& clock, int32_t timeout_seconds)
      : settings_(settings), transport_(std::move(transport)), clock_(clock),
        timeout_seconds_(timeout_seconds) {}

  // A token: the cached one while it is not due, else a new one from the endpoint. None when
  // none could be had; `status` says what happened either way (OAuthStatus).
  std::optional<AccessToken> Get(std::string& status) { return Obtain(nullptr, status); }

  // A token in place of `refused`, which the server did not take: the one in the cache when
  // another process has put a different one there meanwhile, else a new one from the endpoint.
  std::optional<AccessToken> Renew(const AccessToken& refused, std::string& status) {
    return Obtain(&refused.value, status);
  }

 private:
  std::optional<AccessToken> Obtain(const platform::SecretText* refused, std::string& status);
  std::optional<AccessToken> Fetch(const HttpsUrl& url, platform::Deadline deadline,
                                   int64_t& expires, std::string& status);
  // `text` from the endpoint made safe to show: printable ASCII, bounded, no secret of ours.
  std::string Shown(std::string_view text) const;

  const OAuthSettings& settings_;
  TokenTransport transport_;
  const platform::Clock& clock_;
  int32_t timeout_seconds_;
};

// The form of the token request: the refresh-token grant when `refresh_token` is set, else
// client credentials; client_id, client_secret (when set) and scope (when set) with it, every
// value percent-encoded.
platform::SecretText TokenRequestForm(const OAuthSettings& settings);

}  // namespace letterdove::mail
