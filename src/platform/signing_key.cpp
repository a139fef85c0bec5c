#include "platform/signing_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "platform/files.h"

namespace letterdove::platform {
namespace {

// An encrypted key would otherwise make OpenSSL ask for its pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The file's bytes in a buffer that is wiped however the reading ends.
class KeyFileBytes {
 public:
  ~KeyFileBytes() { OPENSSL_cleanse(bytes_, sizeof bytes_); }
  // False when the file cannot be opened or read, or does not fit.
  bool Read(const std::string& path) {
    File file = File::OpenForReading(path);
    if (!file.IsOpen()) return false;
    const long long got = file.ReadFull(bytes_, sizeof bytes_);
    if (got < 0 || static_cast<size_t>(got) > kMaxKeyFileBytes) return false;
    length_ = static_cast<size_t>(got);
    return true;
  }
  const char* Data() const { return bytes_; }
  size_t Length() const { return length_; }

 private:
  // One byte more than a key may have tells a file that is too large.
  char bytes_[kMaxKeyFileBytes + 1];
  size_t length_ = 0;
};

}  // namespace

struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&& other) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&& other) noexcept = default;

bool SigningKey::Load(const std::string& path) {
  key_.reset();
  auto bytes = std::make_unique<KeyFileBytes>();
  if (!bytes->Read(path) || bytes->Length() == 0) return false;
  BIO* bio = BIO_new_mem_buf(bytes->Data(), static_cast<int>(bytes->Length()));
  if (bio == nullptr) return false;
  auto key = std::make_unique<Key>();
  key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
  BIO_free(bio);
  // A failed parse leaves its reasons in the thread's error queue; none of them is needed.
  ERR_clear_error();
  if (key->pkey == nullptr) return false;
  if (EVP_PKEY_is_a(key->pkey, "RSA")) {
    if (EVP_PKEY_get_bits(key->pkey) < kMinRsaBits) return false;
    algorithm_ = KeyAlgorithm::kRsa;
  } else if (EVP_PKEY_is_a(key->pkey, "ED25519")) {
    algorithm_ = KeyAlgorithm::kEd25519;
  } else {
    return false;
  }
  key_ = std::move(key);
  // A key that cannot sign is found now, before any mail is begun.
  if (SignDigest(Sha256Digest{}).empty()) {
    key_.reset();
    return false;
  }
  return true;
}

size_t SigningKey::SignatureBytes() const {
  if (key_ == nullptr) return 0;
  const int bytes = EVP_PKEY_get_size(key_->pkey);
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

std::string SigningKey::SignDigest(const Sha256Digest& digest) const {
  if (key_ == nullptr) return {};
  std::string signature;
  size_t length = 0;
  bool ok = false;
  if (algorithm_ == KeyAlgorithm::kRsa) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_->pkey, nullptr);
    ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
         EVP_PKEY_sign(context, nullptr, &length, digest.data(), digest.size()) == 1;
    if (ok) {
      signature.resize(length);
      ok = EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                         digest.data(), digest.size()) == 1;
    }
    EVP_PKEY_CTX_free(context);
  } else {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ok = context != nullptr &&
         EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
         EVP_DigestSign(context, nullptr, &length, digest.data(), digest.size()) == 1;
    if (ok) {
      signature.resize(length);
      ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                          digest.data(), digest.size()) == 1;
    }
    EVP_MD_CTX_free(context);
  }
  ERR_clear_error();
  if (!ok) return {};
  signature.resize(length);
  return signature;
}

}  // namespace letterdove::platform
