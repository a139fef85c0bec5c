// A private key for signatures, read from a PEM file through OpenSSL 3 (EVP): RSA of at least
// 1024 bits (RSASSA-PKCS1-v1_5 with SHA-256, RFC 8017) or Ed25519 (RFC 8032). The file's bytes
// are wiped once parsed; OpenSSL clears the key's own memory when it is freed. The key is
// never written anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace letterdove::platform {

enum class KeyAlgorithm { kRsa, kEd25519 };

// The smallest RSA key taken: RFC 8301 forbids shorter ones for DKIM.
inline constexpr int kMinRsaBits = 1024;
// A PEM private key of RSA 16384 bits is about 13 KiB: a larger file is no key.
inline constexpr size_t kMaxKeyFileBytes = 64 * 1024;

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;

  // Reads the key at `path`. False, with the key left empty, when the file cannot be read, is
  // larger than kMaxKeyFileBytes, holds no unencrypted PEM private key (an encrypted one is
  // never asked a pass phrase for), holds another kind of key, an RSA key shorter than
  // kMinRsaBits, or a key that fails a trial signature.
  [[nodiscard]] bool Load(const std::string& path);

  bool Loaded() const { return key_ != nullptr; }
  KeyAlgorithm Algorithm() const { return algorithm_; }
  // The signature of a SHA-256 digest: RSA's PKCS#1 v1.5 over the digest's DigestInfo, or
  // Ed25519 over the 32 digest bytes themselves (as RFC 8463 signs). Empty on failure.
  std::string SignDigest(const Sha256Digest& digest) const;
  // The length of every signature SignDigest makes: the modulus' bytes for RSA, 64 for Ed25519.
  size_t SignatureBytes() const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  KeyAlgorithm algorithm_ = KeyAlgorithm::kRsa;
};

}  // namespace letterdove::platform
