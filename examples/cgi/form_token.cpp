#include "form_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string_view>

#include "hex_text.h"

namespace example {
namespace {

// Binds the signature to its use, so that no other value signed with the secret passes.
constexpr char kPurpose[] = "letterdove-upload-form.";
// The nonce's bytes: 16 hexadecimal digits that make every form's token its own.
constexpr int kNonceBytes = 8;
constexpr std::string_view kHex = "0123456789abcdef";

std::string Signature(const std::string& secret, const std::string& signed_part) {
  const std::string signed_text = kPurpose + signed_part;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
           digest, &length) == nullptr) {
    return {};
  }
  return HexText(digest, length);
}

}  // namespace

std::string IssueFormToken(const std::string& secret, int64_t now, int64_t lifetime_seconds) {
  unsigned char nonce[kNonceBytes];
  // Without random bytes no token is issued: an empty one is refused by every post.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return {};
  const std::string signed_part =
      std::to_string(now + lifetime_seconds) + "." + HexText(nonce, sizeof nonce);
  return signed_part + "." + Signature(secret, signed_part);
}

bool FormTokenValid(const std::string& secret, const std::string& token, int64_t now,
                    int64_t lifetime_seconds) {
  if (secret.empty()) return false;
  const auto dot = token.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 18) return false;
  const auto second = token.find('.', dot + 1);
  if (second == std::string::npos || second - dot - 1 != 2 * kNonceBytes) return false;
  const std::string expiry = token.substr(0, dot);
  for (char c : expiry) {
    if (c < '0' || c > '9') return false;
  }
  for (char c : token.substr(dot + 1, 2 * kNonceBytes)) {
    if (kHex.find(c) == std::string_view::npos) return false;
  }
  const int64_t until = std::strtoll(expiry.c_str(), nullptr, 10);
  if (until < now || until > now + lifetime_seconds) return false;
  const std::string want = Signature(secret, token.substr(0, second));
  const std::string given = token.substr(second + 1);
  return !want.empty() && given.size() == want.size() &&
         CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

}  // namespace example
