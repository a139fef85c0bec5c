// SHA-256 (FIPS 180-4) through OpenSSL's libcrypto: a digest that names a secret without
// holding it (the key of a cached token names its refresh token by this).
#pragma once

#include <string>
#include <string_view>

namespace letterdove::platform {

// The digest of `bytes` as 64 lower-case hexadecimal digits; empty when libcrypto failed.
std::string Sha256Hex(std::string_view bytes);

}  // namespace letterdove::platform
