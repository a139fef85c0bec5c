/*
 * Wraps one OpenSSL digest context, with ok_ carrying its state: once a step fails, later calls do
 * nothing, so a caller may feed every piece and check only Finish.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace letterdove::platform {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no case of its own.
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  ok_ = context_->md != nullptr && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // An empty piece adds nothing to the digest, and its data() may be null.
  if (!ok_ || bytes.empty()) return;
  ok_ = EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) == 1;
}

bool Sha256::Finish(Sha256Digest& digest) {
  if (!ok_) return false;
  unsigned int length = 0;
  ok_ = EVP_DigestFinal_ex(context_->md, digest.data(), &length) == 1 && length == digest.size();
  const bool done = ok_;
  ok_ = false;  // a context is finished once
  return done;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  Sha256Digest digest;
  if (!sha.Finish(digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    // High nibble first: 0xa7 gives 'a', then '7'.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace letterdove::platform
