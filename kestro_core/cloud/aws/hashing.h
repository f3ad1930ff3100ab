// SHA-256 and HMAC-SHA256 (OpenSSL libcrypto), as the signer and the S3 payload header need them.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace aws {

// Raw 32-byte digest.
std::string sha256(std::string_view data);

// Raw 32-byte MAC of `data` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Lower-case hex of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace aws
