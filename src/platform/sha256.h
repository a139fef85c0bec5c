// SHA-256 (FIPS 180-4) through OpenSSL's EVP interface: fed piece by piece (the DKIM body hash
// of a message as it is composed), or of one text at once (a digest that names a secret
// without holding it: the key of a cached token names its refresh token by this).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace letterdove::platform {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  // Starts a digest; Ok() is false when OpenSSL could not set one up.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Ok() const { return ok_; }
  // Adds bytes; a failure makes Ok() false and Finish answer false.
  void Update(std::string_view bytes);
  // The digest of everything added; false when any step failed. Once only.
  [[nodiscard]] bool Finish(Sha256Digest& digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = false;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits; empty when libcrypto failed.
std::string Sha256Hex(std::string_view bytes);

}  // namespace letterdove::platform
