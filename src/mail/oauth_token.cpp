#include "mail/oauth_token.h"

#include <charconv>
#include <chrono>

#include "mail/json_reader.h"
#include "mail/token_cache.h"
#include "platform/folders.h"
#include "platform/locked_file.h"
#include "platform/text.h"

namespace letterdove::mail {
namespace {

// The cache file is a few lines; anything larger is not one.
constexpr size_t kMaxCacheFileBytes = 64 * 1024;

// What the status shows of an endpoint's error description.
constexpr size_t kMaxShownBytes = 200;

// application/x-www-form-urlencoded as RFC 6749 appendix B asks: every byte but the
// unreserved ones as %XX.
void AppendEncoded(platform::SecretText& form, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      form.Append(std::string_view(&c, 1));
    } else {
      const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0f]};
      form.Append(std::string_view(escaped, 3));
    }
  }
}

void AppendField(platform::SecretText& form, std::string_view name, std::string_view value) {
  if (!form.Empty()) form.Append("&");
  form.Append(name);
  form.Append("=");
  AppendEncoded(form, value);
}

const JsonValue* StringMember(const JsonObject& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->second.kind != JsonValue::Kind::kString) return nullptr;
  return &found->second;
}

// expires_in: a number of seconds; some endpoints send it as a string of digits.
int64_t ExpiresIn(const JsonObject& object) {
  const auto found = object.find("expires_in");
  if (found == object.end()) return kAssumedTokenSeconds;
  const std::string_view text = found->second.text.View();
  if (found->second.kind != JsonValue::Kind::kNumber &&
      found->second.kind != JsonValue::Kind::kString) {
    return kAssumedTokenSeconds;
  }
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || seconds < 0) return 0;  // a fraction is cut; a negative is due
  (void)end;
  return seconds;
}

std::string Seconds(int64_t seconds) { return std::to_string(seconds) + " s"; }

}  // namespace

platform::SecretText TokenRequestForm(const OAuthSettings& settings) {
  platform::SecretText form;
  if (!settings.RefreshToken.empty()) {
    AppendField(form, "grant_type", "refresh_token");
    AppendField(form, "refresh_token", settings.RefreshToken);
  } else {
    AppendField(form, "grant_type", "client_credentials");
  }
  AppendField(form, "client_id", settings.ClientId);
  if (!settings.ClientSecret.empty()) AppendField(form, "client_secret", settings.ClientSecret);
  if (!settings.Scope.empty()) AppendField(form, "scope", settings.Scope);
  return form;
}

std::string OAuthTokenSource::Shown(std::string_view text) const {
  std::string shown;
  for (const char c : text.substr(0, kMaxShownBytes)) {
    shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  for (const std::string_view secret : {settings_.ClientSecret, settings_.RefreshToken}) {
    if (!secret.empty() && shown.find(secret) != std::string::npos) return "(withheld)";
  }
  return shown;
}

std::optional<AccessToken> OAuthTokenSource::Obtain(const platform::SecretText* refused,
                                                    std::string& status) {
  const std::optional<HttpsUrl> url = ParseHttpsUrl(settings_.TokenUrl);
  if (!url) {
    status = "OAuthTokenUrl is not an https URL";
    return std::nullopt;
  }
  if (settings_.ClientId.empty()) {
    status = "OAuthClientId is empty";
    return std::nullopt;
  }
  if (settings_.RefreshToken.empty() && settings_.ClientSecret.empty()) {
    status = "the client credentials grant needs OAuthClientSecret (or set OAuthRefreshToken)";
    return std::nullopt;
  }
  const platform::Deadline deadline = clock_.Now() + std::chrono::seconds(timeout_seconds_);
  const std::string key = TokenKey(settings_.TokenUrl, settings_.ClientId, settings_.Scope,
                                   settings_.RefreshToken);
  std::optional<platform::LockedFile> cache;
  std::string cache_note;
  if (!settings_.CacheFolder.empty() && !key.empty()) {
    const std::string path =
        platform::JoinPath(settings_.CacheFolder, TokenCacheFileName(key));
    cache = platform::LockedFile::Open(path, clock_, deadline);
    if (!cache && clock_.Now() >= deadline) {
      status = "no answer in time: another process's token request did not end within " +
               Seconds(timeout_seconds_);
      return std::nullopt;
    }
    if (!cache) cache_note = "; the cache file cannot be used";
  } else {
    cache_note = "; no cache (no component folder)";
  }
  if (cache) {
    std::optional<std::string> text = cache->Read(kMaxCacheFileBytes);
    std::optional<CachedToken> entry;
    if (text) {
      entry = ReadCachedToken(*text, key);
      platform::WipeText(*text);
    }
    const int64_t now = clock_.WallSeconds();
    if (entry && now < entry->expires - kTokenRefreshMarginSeconds &&
        (refused == nullptr || entry->token.View() != refused->View())) {
      status = "token from the cache, valid for " + Seconds(entry->expires - now);
      return AccessToken{entry->token, true};
    }
  }
  int64_t expires = 0;
  std::optional<AccessToken> fetched = Fetch(*url, deadline, expires, status);
  if (fetched && cache) {
    const CachedToken entry{fetched->value, expires};
    if (!cache->Replace(FormatCachedToken(key, entry).View())) {
      cache_note = "; the cache file could not be written";
    }
  }
  if (fetched) status += cache_note;
  return fetched;
}

std::optional<AccessToken> OAuthTokenSource::Fetch(const HttpsUrl& url,
                                                   platform::Deadline deadline, int64_t& expires,
                                                   std::string& status) {
  using Outcome = HttpsExchange::Outcome;
  const std::string grant = settings_.RefreshToken.empty() ? "client credentials"
                                                           : "refresh token";
  const HttpsExchange exchange = transport_(url, TokenRequestForm(settings_), deadline);
  switch (exchange.outcome) {
    case Outcome::kAnswered: break;
    case Outcome::kUnreachable:
      status = "the token endpoint could not be reached: " + Shown(exchange.detail);
      return std::nullopt;
    case Outcome::kTlsFailed:
      status = "the token endpoint could not be reached: TLS failed: " + Shown(exchange.detail) +
               " (nothing was sent)";
      return std::nullopt;
    case Outcome::kTimedOut:
      status = "the token endpoint did not answer within " + Seconds(timeout_seconds_);
      return std::nullopt;
    case Outcome::kBroken:
      status = "the token endpoint could not be reached: " + Shown(exchange.detail);
      return std::nullopt;
  }
  const std::optional<JsonObject> answer = ReadJsonObject(exchange.body.View());
  const std::string http = "HTTP " + std::to_string(exchange.status);
  if (exchange.status != 200) {
    // RFC 6749 section 5.2: the error code, and perhaps a description for people.
    const JsonValue* error = answer ? StringMember(*answer, "error") : nullptr;
    if (error == nullptr) {
      status = "the token endpoint refused the request: " + http;
      return std::nullopt;
    }
    status = "the token endpoint refused the request: " + http + ", error " +
             Shown(error->text.View());
    if (const JsonValue* description = StringMember(*answer, "error_description")) {
      status += ": " + Shown(description->text.View());
    }
    return std::nullopt;
  }
  const JsonValue* token = answer ? StringMember(*answer, "access_token") : nullptr;
  if (token == nullptr || !IsUsableToken(token->text.View())) {
    status = answer ? "the token endpoint answered no token"
                    : "the token endpoint answered no token (its answer is not a JSON object)";
    return std::nullopt;
  }
  // RFC 6750: XOAUTH2 sends a bearer token; a token of another type would be refused.
  if (const auto type = answer->find("token_type"); type != answer->end()) {
    if (type->second.kind != JsonValue::Kind::kString ||
        platform::UpperCased(type->second.text.View()) != "BEARER") {
      status = "the token endpoint answered no token (token_type " +
               Shown(type->second.text.View()) + ", not Bearer)";
      return std::nullopt;
    }
  }
  const int64_t lifetime = ExpiresIn(*answer);
  expires = clock_.WallSeconds() + lifetime;
  status = "token fetched from " + url.authority + " (" + grant + "), valid for " +
           Seconds(lifetime);
  return AccessToken{token->text, false};
}

}  // namespace letterdove::mail
