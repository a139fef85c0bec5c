/*
 * Derives a cache key and file name from the settings of a token request, and turns a cached token
 * into text and back. The key from TokenKey picks the file through TokenCacheFileName and is also
 * written inside it, so ReadCachedToken can turn down a text that belongs to other settings. The
 * functions share no state and open no file themselves.
 */
#include "mail/token_cache.h"

#include <charconv>

#include "platform/sha256.h"

namespace letterdove::mail {
namespace {

constexpr std::string_view kFirstLine = "letterdove oauth2 token 1\n";

// Takes "<label> <value>\n" from the front of `text`.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view label) {
  const size_t end = text.find('\n');
  // The line break must lie past the label, so the blank is looked for inside the line. For "key
  // abc\n" the break is at 7 and the value is the 3 characters from 4 on. On failure `text` stays
  // as it was.
  if (end == std::string_view::npos || text.substr(0, label.size()) != label ||
      end <= label.size() || text[label.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view value = text.substr(label.size() + 1, end - label.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

std::string TokenKey(std::string_view token_url, std::string_view client_id,
                     std::string_view scope, std::string_view refresh_token) {
  const std::string refresh_digest = platform::Sha256Hex(refresh_token);
  // Without this stop, failed digests of different refresh tokens would lead to one and the same
  // key.
  if (refresh_digest.empty()) return {};
  // Each part after its length: no two different settings can join into the same text.
  std::string joined;
  for (const std::string_view part : {token_url, client_id, scope}) {
    // "ab" and "c" join as "2:ab1:c", but "a" and "bc" as "1:a2:bc".
    joined.append(std::to_string(part.size()));
    joined.push_back(':');
    joined.append(part);
  }
  joined.append(refresh_digest);
  return platform::Sha256Hex(joined);
}

std::string TokenCacheFileName(std::string_view key) {
  // Keys that agree in their first 32 digits share a file; the whole key inside it tells them
  // apart.
  return "LDOAuthToken-" + std::string(key.substr(0, 32)) + ".cache";
}

bool IsUsableToken(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    // Where char is signed, bytes from 0x80 on are negative and fail the first test; elsewhere
    // they fail the second.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

platform::SecretText FormatCachedToken(std::string_view key, const CachedToken& entry) {
  platform::SecretText text(kFirstLine);
  text.Append("key ");
  text.Append(key);
  text.Append("\nexpires ");
  text.Append(std::to_string(entry.expires));
  text.Append("\ntoken ");
  text.Append(entry.token.View());
  text.Append("\nend\n");
  return text;
}

std::optional<CachedToken> ReadCachedToken(std::string_view text, std::string_view key) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  const std::optional<std::string_view> stored_key = TakeLine(text, "key");
  const std::optional<std::string_view> expires = TakeLine(text, "expires");
  const std::optional<std::string_view> token = TakeLine(text, "token");
  // After three lines exactly "end\n" must remain, so a text cut short or with anything added is
  // refused.
  if (!stored_key || !expires || !token || *stored_key != key || text != "end\n" ||
      !IsUsableToken(*token)) {
    return std::nullopt;
  }
  CachedToken entry;
  const auto [end, error] =
      std::from_chars(expires->data(), expires->data() + expires->size(), entry.expires);
  // from_chars stops quietly at the first character that is no digit, so "12x" is caught only by
  // comparing the end.
  if (error != std::errc() || end != expires->data() + expires->size()) return std::nullopt;
  entry.token.Assign(*token);
  return entry;
}

}  // namespace letterdove::mail
