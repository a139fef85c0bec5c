/*
 * Issues and checks expiring form tokens without storing them: the check signs the token's expiry
 * again and compares the results. Both sides use Signature, so changing the signed text or its
 * hexadecimal form voids tokens already issued.
 */
#include "form_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace example {
namespace {

// Binds the signature to its use, so that no other value signed with the secret passes.
constexpr char kPurpose[] = "letterdove-upload-form.";

std::string Signature(const std::string& secret, const std::string& expiry) {
  const std::string signed_text = kPurpose + expiry;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
           digest, &length) == nullptr) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string IssueFormToken(const std::string& secret, int64_t now, int64_t lifetime_seconds) {
  const std::string expiry = std::to_string(now + lifetime_seconds);
  return expiry + "." + Signature(secret, expiry);
}

bool FormTokenValid(const std::string& secret, const std::string& token, int64_t now,
                    int64_t lifetime_seconds) {
  if (secret.empty()) return false;
  const auto dot = token.find('.');
  // At most 18 digits, so strtoll below cannot overflow.
  if (dot == std::string::npos || dot == 0 || dot > 18) return false;
  const std::string expiry = token.substr(0, dot);
  // strtoll alone would also accept spaces and a sign.
  for (char c : expiry) {
    if (c < '0' || c > '9') return false;
  }
  const int64_t until = std::strtoll(expiry.c_str(), nullptr, 10);
  if (until < now || until > now + lifetime_seconds) return false;
  const std::string want = Signature(secret, expiry);
  const std::string given = token.substr(dot + 1);
  // An empty `want` means HMAC failed and must not match an empty signature. Sizes are compared
  // first because CRYPTO_memcmp reads want.size() bytes from both.
  return !want.empty() && given.size() == want.size() &&
         CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

}  // namespace example
